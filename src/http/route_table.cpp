#include "http/route_table.hpp"

#include <algorithm>
#include <stdexcept>

#include "http/escaping.hpp"
#include "http/path_clean.hpp"
#include "http/status_text.hpp"

namespace pier::http {

namespace {

class FunctionHandler : public RequestHandler {
 public:
  explicit FunctionHandler(HandlerFunction function) : function_(function) {}
  asio::awaitable<void> ServeHTTP(ReplyWriter& w, Request& r) override { return function_(w, r); }

 private:
  HandlerFunction function_;
};

// The host part of a Host value: what stands before the port, when it splits.
std::string_view stripPort(std::string_view host) {
  if (host.find(':') == std::string_view::npos) return host;
  if (!host.empty() && host[0] == '[') {
    std::size_t close = host.find(']');
    if (close != std::string_view::npos && close + 1 < host.size() && host[close + 1] == ':') {
      return host.substr(1, close - 1);
    }
    return host;
  }
  std::size_t colon = host.find(':');
  if (host.find(':', colon + 1) != std::string_view::npos) return host;  // not host:port
  return host.substr(0, colon);
}

// The canonical form of a request path for routing.
std::string canonicalPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string rooted;
  if (path[0] != '/') rooted += '/';
  rooted += path;
  std::string cleaned = cleanPath(rooted);
  if (rooted.back() == '/' && cleaned != "/") cleaned += '/';
  return cleaned;
}

std::string locationFor(std::string_view path, std::string_view rawQuery) {
  std::string location = escapePath(path);
  if (!rawQuery.empty()) {
    location += '?';
    location += rawQuery;
  }
  return location;
}

// "*" names no resource: only OPTIONS may use it, and the connection
// service answers that itself.
asio::awaitable<void> refuseAsteriskTarget(ReplyWriter& w, Request& r) {
  if (r.atLeast11()) w.replyHeader().set(FieldName::connection, "close");
  w.writeStatus(400);
  co_return;
}

// Owns the location for as long as the redirect is awaited.
asio::awaitable<void> redirectTo(ReplyWriter& w, Request& r, std::string location) {
  co_await RedirectReply(w, r, location, 301);
}

}  // namespace

RouteTable& defaultRouteTable() {
  static RouteTable table;
  return table;
}

void RouteTable::addRoute(const std::string& pattern, RequestHandler* handler) {
  if (pattern.empty()) throw std::invalid_argument("http: invalid pattern");
  if (handler == nullptr) throw std::invalid_argument("http: nil handler");
  if (entries_.count(pattern) != 0) throw std::invalid_argument("http: multiple registrations for " + pattern);
  auto [slot, inserted] = entries_.emplace(pattern, Entry{handler, pattern});
  const Entry* entry = &slot->second;
  if (patternLengths_.size() <= pattern.size()) patternLengths_.resize(pattern.size() + 1, false);
  patternLengths_[pattern.size()] = true;
  if (pattern.back() == '/') {
    auto before = subtreeEntries_.begin();
    while (before != subtreeEntries_.end() && (*before)->pattern.size() >= pattern.size()) ++before;
    subtreeEntries_.insert(before, entry);
  }
  if (pattern[0] != '/') hostPatterns_ = true;
}

void RouteTable::addRouteFunction(const std::string& pattern, HandlerFunction function) {
  if (function == nullptr) throw std::invalid_argument("http: nil handler");
  ownedAdapters_.push_back(std::make_unique<FunctionHandler>(function));
  addRoute(pattern, ownedAdapters_.back().get());
}

bool RouteTable::isPatternLength(std::size_t length) const {
  return length < patternLengths_.size() && patternLengths_[length];
}

bool RouteTable::isRegistered(std::string_view text) const {
  return isPatternLength(text.size()) && entries_.find(text) != entries_.end();
}

const RouteTable::Entry* RouteTable::matchText(std::string_view text) const {
  if (isPatternLength(text.size())) {
    if (auto exact = entries_.find(text); exact != entries_.end()) return &exact->second;
  }
  for (const Entry* entry : subtreeEntries_) {
    if (text.starts_with(entry->pattern)) return entry;
  }
  return nullptr;
}

const RouteTable::Entry* RouteTable::match(std::string_view host, std::string_view path) const {
  if (hostPatterns_) {
    if (const Entry* entry = matchText(std::string(host).append(path))) return entry;
  }
  return matchText(path);
}

bool RouteTable::isRegisteredJoined(std::string_view a, std::string_view b, std::string_view c) const {
  // Most requests name no pattern of their length: no need to join them.
  if (!isPatternLength(a.size() + b.size() + c.size())) return false;
  thread_local std::string joined;  // keeps its capacity: no allocation per request
  joined.assign(a).append(b).append(c);
  return isRegistered(joined);
}

bool RouteTable::shouldRedirectToSubtree(std::string_view host, std::string_view path) const {
  // A path that ends in "/" already names the subtree.
  if (path.empty() || path.back() == '/') return false;
  if (isRegistered(path)) return false;
  // Only a pattern that starts with a host can match a host joined to the path.
  if (hostPatterns_ && isRegisteredJoined(host, path, "")) return false;
  return isRegisteredJoined("", path, "/") || (hostPatterns_ && isRegisteredJoined(host, path, "/"));
}

RouteTable::Route RouteTable::findRoute(const Request& r) const {
  Route route;
  auto answer = [&](std::string_view host, std::string_view path) {
    if (const Entry* entry = match(host, path)) route.handler = entry->handler;
  };
  if (r.method == "CONNECT") {
    if (shouldRedirectToSubtree(r.url.host, r.url.path)) {
      route.redirectLocation = locationFor(r.url.path + "/", r.url.rawQuery);
      return route;
    }
    answer(r.host, r.url.path);
    return route;
  }
  std::string_view host = stripPort(r.host);
  const bool canonical = isCleanRootedPath(r.url.path);
  std::string cleaned = canonical ? std::string() : canonicalPath(r.url.path);
  std::string_view path = canonical ? std::string_view(r.url.path) : std::string_view(cleaned);
  if (shouldRedirectToSubtree(host, path)) {
    route.redirectLocation = locationFor(std::string(path) + "/", r.url.rawQuery);
    return route;
  }
  if (!canonical) {
    route.redirectLocation = locationFor(path, r.url.rawQuery);
    return route;
  }
  answer(host, r.url.path);
  return route;
}

// Not a coroutine itself: the table picks what answers and hands back that
// answer's own awaitable, so a request costs no coroutine frame of the
// table's. Everything the returned awaitable uses outlives it: the writer,
// the request, and the handlers the table owns.
asio::awaitable<void> RouteTable::ServeHTTP(ReplyWriter& w, Request& r) {
  if (r.target == "*") return refuseAsteriskTarget(w, r);
  Route route = findRoute(r);
  if (route.handler != nullptr) return route.handler->ServeHTTP(w, r);
  if (!route.redirectLocation.empty()) return redirectTo(w, r, std::move(route.redirectLocation));
  return ErrorReply(w, "404 page not found", 404);
}

asio::awaitable<void> RedirectReply(ReplyWriter& w, Request& r, std::string_view location, int code) {
  std::string url(location);
  bool hasSchemeOrHost = url.find("://") != std::string::npos;
  if (!hasSchemeOrHost) {
    if (url.empty() || url[0] != '/') {
      // A relative location is made absolute against the request's directory.
      std::string_view old = r.url.path.empty() ? std::string_view("/") : std::string_view(r.url.path);
      url = std::string(old.substr(0, old.rfind('/') + 1)) + url;
    }
    std::string query;
    if (std::size_t question = url.find('?'); question != std::string::npos) {
      query = url.substr(question);
      url.resize(question);
    }
    bool trailing = !url.empty() && url.back() == '/';
    url = cleanPath(url);
    if (trailing && url.back() != '/') url += '/';
    url += query;
  }
  HeaderFields& header = w.replyHeader();
  const bool hadContentType = header.has(FieldName::contentType);
  std::string escaped;
  appendNonAsciiEscaped(escaped, url);
  header.set(FieldName::location, escaped);
  if (!hadContentType && (r.method == "GET" || r.method == "HEAD")) {
    header.set(FieldName::contentType, "text/html; charset=utf-8");
  }
  w.writeStatus(code);
  if (!hadContentType && r.method == "GET") {
    std::string body = "<a href=\"" + escapeHtmlText(url) + "\">" + std::string(reasonPhrase(code)) + "</a>.\n\n";
    co_await w.writeBody(body);
  }
}

}  // namespace pier::http
