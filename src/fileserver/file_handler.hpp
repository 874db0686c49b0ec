#pragma once
// The static file handler: maps the request's path into the root directory,
// redirects to canonical URLs, and answers with an error, a directory
// listing, or the content of a file or index page. Every method is served
// alike. Nothing is cached: each request looks at the file system afresh
// (a small file may come from a descriptor its loop kept open, but only
// while a stat of the path shows that very file unchanged).

#include <asio.hpp>

#include <string>
#include <string_view>

#include "http/handler.hpp"

namespace pier::fileserver {

class FileHandler : public http::RequestHandler {
 public:
  explicit FileHandler(std::string rootDirectory);

  asio::awaitable<void> ServeHTTP(http::ReplyWriter& w, http::Request& r) override;

  const std::string& rootDirectory() const { return rootDirectory_; }

 private:
  std::string rootDirectory_;
};

// 301 to a location relative to the requested URL, with the raw query kept;
// no body for any method.
void relativeRedirect(http::ReplyWriter& w, const http::Request& r, std::string_view location);

}  // namespace pier::fileserver
