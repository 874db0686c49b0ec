#pragma once
// The payload of a received close frame, read by a pure function: its status
// code and reason, or why the frame breaks the protocol.

#include <optional>
#include <span>
#include <string_view>

#include "websocket/close_status.hpp"
#include "websocket/frame_fault.hpp"

namespace pier::websocket {

struct ReceivedClose {
  int statusCode = closeNoStatus;
  std::string_view reason;          // inside the payload; valid UTF-8
  std::optional<FrameFault> fault;  // set when the code or the reason is refused
};

// Fewer than two bytes carry no code: 1005 and no reason, and a single byte
// is no fault either. Otherwise the code must be one a peer may send and the
// rest of the payload valid UTF-8.
ReceivedClose parseClosePayload(std::span<const char> payload);

}  // namespace pier::websocket
