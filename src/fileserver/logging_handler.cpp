#include "fileserver/logging_handler.hpp"

#include "log/log.hpp"

namespace pier::fileserver {

asio::awaitable<void> LoggingHandler::ServeHTTP(http::ReplyWriter& w, http::Request& r) {
  LogFormat("Serving file: %s", r.url.path);
  co_await handler->ServeHTTP(w, r);
}

}  // namespace pier::fileserver
