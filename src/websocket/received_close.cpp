/*
 * Splits a close payload into code and reason, stopping at the first fault.
 */
#include "websocket/received_close.hpp"

#include <cstdint>
#include <string>

#include "http/utf8.hpp"

namespace pier::websocket {

ReceivedClose parseClosePayload(std::span<const char> payload) {
  ReceivedClose close;
  if (payload.size() < 2) return close;
  // Big-endian: 0x03 0xE8 gives 3 * 256 + 232 = 1000. Without the casts, a signed char of 0x80 or
  // more would turn negative.
  close.statusCode = (static_cast<std::uint8_t>(payload[0]) << 8) | static_cast<std::uint8_t>(payload[1]);
  if (!isAcceptedCloseCode(close.statusCode)) {
    close.fault = FrameFault::protocol("bad close code " + std::to_string(close.statusCode));
    return close;
  }
  close.reason = std::string_view(payload.data() + 2, payload.size() - 2);
  if (!http::isValidUtf8(close.reason)) close.fault = FrameFault::protocol("invalid utf8 payload in close frame");
  return close;
}

}  // namespace pier::websocket
