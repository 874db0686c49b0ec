#pragma once
// The entry of the static file service: one log entry naming the request's
// decoded path, written before any reply byte, then the wrapped handler.

#include <asio.hpp>

#include "http/handler.hpp"

namespace pier::fileserver {

struct LoggingHandler : http::RequestHandler {
  explicit LoggingHandler(http::RequestHandler* handler) : handler(handler) {}

  asio::awaitable<void> ServeHTTP(http::ReplyWriter& w, http::Request& r) override;

  http::RequestHandler* handler;
};

}  // namespace pier::fileserver
