#include "fileserver/logging_handler.hpp"

#include "log/log.hpp"

namespace pier::fileserver {

// Not a coroutine: the entry is written as the request reaches this
// handler, and the wrapped handler's awaitable is the request's own.
asio::awaitable<void> LoggingHandler::ServeHTTP(http::ReplyWriter& w, http::Request& r) {
  LogFormat("Serving file: %s", r.url.path);
  return handler->ServeHTTP(w, r);
}

}  // namespace pier::fileserver
