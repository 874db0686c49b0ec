#pragma once
// The request router: exact patterns ("/ws") and subtree patterns ending in
// "/" (longest first), canonical-path redirects, the answer to the target "*"
// and the not-found reply.

#include <asio.hpp>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.hpp"

namespace pier::http {

class RouteTable : public RequestHandler {
 public:
  // Registration happens at start-up, before the loops that serve requests
  // are started (which orders it before every lookup), and not after: the
  // table takes no lock. A bad registration is a programming error.
  void addRoute(const std::string& pattern, RequestHandler* handler);
  void addRouteFunction(const std::string& pattern, HandlerFunction function);

  // What answers a request: a registered handler, or a redirect to location.
  struct Route {
    RequestHandler* handler = nullptr;  // null: redirect (or not found when location is empty)
    std::string redirectLocation;       // set for a 301 redirect
  };
  Route findRoute(const Request& r) const;

  asio::awaitable<void> ServeHTTP(ReplyWriter& w, Request& r) override;

 private:
  struct Entry {
    RequestHandler* handler;
    std::string pattern;
  };
  const Entry* match(std::string_view host, std::string_view path) const;
  const Entry* matchText(std::string_view text) const;
  bool shouldRedirectToSubtree(std::string_view host, std::string_view path) const;
  bool isPatternLength(std::size_t length) const;
  bool isRegistered(std::string_view text) const;
  bool isRegisteredJoined(std::string_view a, std::string_view b, std::string_view c) const;

  std::map<std::string, Entry, std::less<>> entries_;
  std::vector<const Entry*> subtreeEntries_;  // longest pattern first
  std::vector<bool> patternLengths_;          // by length, whether a pattern has it: most lookups stop here
  std::vector<std::unique_ptr<RequestHandler>> ownedAdapters_;
  bool hostPatterns_ = false;
};

// The process-wide route table that main fills.
RouteTable& defaultRouteTable();

// A redirect reply with an HTML body for GET (location HTML-escaped) and the
// Content-Type for GET and HEAD, when no Content-Type was set.
asio::awaitable<void> RedirectReply(ReplyWriter& w, Request& r, std::string_view location, int code);

}  // namespace pier::http
