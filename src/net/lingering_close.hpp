#pragma once
// Closing a connection whose peer may still be sending. Closing a socket
// with unread input makes the kernel reset the connection, and a reset can
// overtake the reply or close frame just sent, so that the peer never reads
// it. A lingering close stops writing, reads and drops what still arrives
// until the peer ends its side or the time is up, and then closes.

#include <asio.hpp>

#include <chrono>

#include "net/tcp_connection.hpp"

namespace pier::net {

asio::awaitable<void> lingeringClose(TcpConnection& connection, std::chrono::milliseconds limit);

}  // namespace pier::net
