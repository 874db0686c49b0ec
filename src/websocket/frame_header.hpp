#pragma once
// The frame header of RFC 6455 section 5.2, as pure functions over bytes:
// a received header parsed over the bytes buffered so far, and the header a
// server writes.

#include <cstddef>
#include <cstdint>
#include <span>

#include "websocket/frame_fault.hpp"
#include "websocket/masking.hpp"

namespace pier::websocket {

// Opcodes; the message types of ReceiveMessage and SendMessage are the same numbers.
inline constexpr int continuationFrame = 0;
inline constexpr int textMessage = 1;
inline constexpr int binaryMessage = 2;
inline constexpr int closeMessage = 8;
inline constexpr int pingMessage = 9;
inline constexpr int pongMessage = 10;

inline constexpr std::size_t maxControlPayload = 125;
// 2 bytes, 8 bytes of extended length and a 4-byte masking key.
inline constexpr std::size_t maxFrameHeaderSize = 14;

inline bool isControlFrame(int opcode) { return opcode >= closeMessage && opcode <= pongMessage; }
inline bool isDataFrame(int opcode) { return opcode >= continuationFrame && opcode <= binaryMessage; }

// What the read side knows that decides whether a header is sound.
struct FrameReadState {
  bool expectMask = true;      // a server end takes masked frames only
  bool lastFrameFinal = true;  // FIN of the last data frame: no message is open
  std::int64_t messageLengthSoFar = 0;
  std::int64_t maxMessageSize = 0;  // 0: no limit
};

struct FrameHeader {
  int opcode = 0;
  bool fin = false;
  bool masked = false;
  MaskKey maskKey{};
  std::int64_t payloadLength = 0;
  std::size_t size = 0;  // 2 to 14 bytes

  bool operator==(const FrameHeader&) const = default;
};

struct HeaderParse {
  enum class Status { complete, needMore, fault };
  Status status = Status::needMore;
  FrameHeader header;       // complete: the header, which takes its first size bytes
  std::size_t missing = 0;  // needMore: bytes that must still arrive before the parse can go on
  FrameFault fault;         // fault: the frame ends the reading
};

// Parses the header at the start of buffered. The checks run in the order
// the bytes come in, each as soon as its bytes are there: the first two
// bytes (reserved bits, opcode against the message state, a control frame's
// length and FIN, the mask bit; all reasons joined by ", "), then the
// extended length, then the masking key, then the message's length so far
// against the limits. Reads no byte past buffered.
HeaderParse parseFrameHeader(std::span<const char> buffered, const FrameReadState& state);

// Writes the unmasked FIN header for a payload of length bytes, in its
// shortest form, into out (at least 10 bytes); gives its size: 2, 4 or 10.
std::size_t writeServerFrameHeader(int opcode, std::uint64_t length, char* out);
// Inline: every message asks, and a call costs more than the answer.
inline std::size_t serverFrameHeaderSize(std::uint64_t length) {
  if (length <= maxControlPayload) return 2;
  if (length <= 0xFFFF) return 4;
  return 10;
}

}  // namespace pier::websocket
