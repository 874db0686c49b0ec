#pragma once
// Close status codes, the close-frame payload layout and the error value that
// reports a close. A close is carried as a net::Error whose code() is the
// close status, so that it travels the same road as every other failure.

#include <cstdint>
#include <string>
#include <string_view>

#include "net/error.hpp"

namespace pier::websocket {

inline constexpr int closeNormal = 1000;
inline constexpr int closeProtocolError = 1002;
inline constexpr int closeNoStatus = 1005;
inline constexpr int closeAbnormal = 1006;
inline constexpr int closeMessageTooBig = 1009;

// A close that was received (or the end of the stream, as 1006).
struct CloseStatusError {
  int statusCode = 0;
  std::string reasonText;

  // "websocket: close 1001 (going away): bye"
  std::string message() const;
  // The error value that ReceiveMessage hands out; its code() is statusCode.
  net::Error toError() const;
};

// The part of the error text after the code, such as " (going away)"; empty
// for codes without a name.
std::string_view closeCodeName(int statusCode);

// Codes that a peer may put in a close frame it sends.
bool isAcceptedCloseCode(int statusCode);

// The payload of a close frame: nothing for 1005, otherwise the code as two
// big-endian bytes followed by the reason.
std::string closePayload(int statusCode, std::string_view reason);

}  // namespace pier::websocket
