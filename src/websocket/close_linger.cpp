// Closing after this side sent a close frame of its own (a protocol error, an
// over-long message): the peer may still be sending the rest of its frame.
// Closing a socket with unread input makes the kernel reset the connection,
// and a reset can overtake the close frame, so that the peer never learns why
// the connection ended. Stop writing, read and drop what still comes for a
// short while, then close.

#include <asio/experimental/as_tuple.hpp>
#include <chrono>

#include "websocket/connection.hpp"
#include "websocket/errors.hpp"

namespace pier::websocket {

namespace {
constexpr auto lingerTime = std::chrono::milliseconds(500);
}

bool WsConnection::closedOnItsOwn() const {
  // A received close carries its status as the error's code; our own
  // protocol and limit failures carry none.
  return writeFailure_.sameAs(closeSentError()) && readFailure_ && readFailure_.code() == 0;
}

asio::awaitable<void> WsConnection::lingerThenClose() {
  net::TcpConnection& tcp = *tcpConnection_;
  if (tcp.isOpen()) {
    tcp.closeWrite();
    inputBuffer_->clear();
    asio::steady_timer limit(tcp.executor(), lingerTime);
    limit.async_wait([&tcp](std::error_code cancelled) {
      if (cancelled) return;
      std::error_code ignored;
      tcp.socket().cancel(ignored);
    });
    char discard[4096];
    for (;;) {
      auto [count, error] = co_await tcp.readSome(asio::buffer(discard));
      if (error) break;
    }
    limit.cancel();
  }
  CloseConnection();
}

}  // namespace pier::websocket
