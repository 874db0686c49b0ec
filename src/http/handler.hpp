#pragma once
// Anything that answers requests. A handler runs on the connection's event
// loop and hands back what is left of its answer to await; every socket
// operation it waits for is awaited there.

#include <asio.hpp>

#include <functional>

#include "http/reply_writer.hpp"
#include "http/request.hpp"

namespace pier::http {

// What a handler hands back when plain calls gave its whole answer (the common
// case of a small file): an empty awaitable, which costs no coroutine frame.
// Whoever awaits a handler's answer awaits it only when it is valid().
inline asio::awaitable<void> answeredWhole() { return {}; }

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  virtual asio::awaitable<void> ServeHTTP(ReplyWriter& w, Request& r) = 0;
};

using HandlerFunction = asio::awaitable<void> (*)(ReplyWriter& w, Request& r);

}  // namespace pier::http
