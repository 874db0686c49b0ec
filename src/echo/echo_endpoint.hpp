#pragma once
// The WebSocket echo endpoint at "/ws": every text or binary message goes
// back to its sender as it came, until the first error on the connection.

#include <asio.hpp>

#include <cstdint>

#include "http/reply_writer.hpp"
#include "http/request.hpp"
#include "websocket/handshake_rules.hpp"

namespace pier::echo {

// The handshake settings of every connection to the endpoint.
extern const websocket::UpgradeConfig upgrader;

// The longest message the endpoint accepts; a longer one is refused with the
// close status 1009. A message is held whole in memory before it is logged
// and sent back, so this bounds the memory of one connection.
inline constexpr std::int64_t echoMaxMessageSize = 64 * 1024 * 1024;

asio::awaitable<void> handleWebSocket(http::ReplyWriter& w, http::Request& r);

}  // namespace pier::echo
