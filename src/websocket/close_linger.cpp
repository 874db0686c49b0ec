// Closing after this side sent a close frame of its own (a protocol error, an
// over-long message): the peer may still be sending the rest of its frame,
// and a reset caused by that unread input could overtake the close frame.

#include <chrono>

#include "net/lingering_close.hpp"
#include "websocket/connection.hpp"
#include "websocket/errors.hpp"

namespace pier::websocket {

namespace {
constexpr auto lingerTime = std::chrono::milliseconds(500);
}

bool WsConnection::closedOnItsOwn() const {
  // A received close carries its status as the error's code; our own
  // protocol and limit failures carry none.
  return writeFailure_.is(WsError::closeSent) && readFailure_ && readFailure_.code() == 0;
}

asio::awaitable<void> WsConnection::lingerThenClose() {
  inputBuffer_->clear();
  co_await net::lingeringClose(*tcpConnection_, lingerTime);
  if (tcpConnection_->isOpen()) CloseConnection();
}

}  // namespace pier::websocket
