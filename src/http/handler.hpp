#pragma once
// Anything that answers requests. Handlers are coroutines: they run on the
// connection's event loop and await every socket operation.

#include <asio.hpp>

#include <functional>

#include "http/reply_writer.hpp"
#include "http/request.hpp"

namespace pier::http {

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  virtual asio::awaitable<void> ServeHTTP(ReplyWriter& w, Request& r) = 0;
};

using HandlerFunction = asio::awaitable<void> (*)(ReplyWriter& w, Request& r);

}  // namespace pier::http
