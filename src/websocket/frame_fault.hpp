#pragma once
// Why a received frame ends the read side, as plain data: the close frame
// this side sends before it gives up, and the error the read then fails with.
// The frame parsers answer with one; the reader acts on it.

#include <string>

#include "net/error.hpp"

namespace pier::websocket {

struct FrameFault {
  // The close frame to send first: 1002 with the reason, 1009 with none; 0
  // for none at all (a length past what a signed 64-bit count can hold).
  int closeCode = 0;
  // For a protocol error: the reasons, such as "RSV1 set, bad MASK".
  std::string reason;

  // A header or close frame that breaks the protocol.
  static FrameFault protocol(std::string reason);
  // A length that cannot be counted: no close frame.
  static FrameFault readLimit() { return {}; }
  // A message longer than the limit set on the connection.
  static FrameFault tooBig();

  bool sendsClose() const { return closeCode != 0; }
  // The close frame's payload: the code and the reason, cut to the 125
  // bytes a control frame can carry.
  std::string closeFramePayload() const;
  // "websocket: " and the reason for a protocol error; the read-limit error
  // otherwise.
  net::Error error() const;

  bool operator==(const FrameFault&) const = default;
};

}  // namespace pier::websocket
