#pragma once
// The frame header of RFC 6455 section 5.2, as pure functions over bytes:
// the checks a received header must pass, and the header a server writes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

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

// The first two header bytes, taken apart.
struct FrameStart {
  bool fin;
  bool rsv1;
  bool rsv2;
  bool rsv3;
  int opcode;
  bool masked;
  int shortLength;  // the 7-bit length: 126 and 127 announce an extended length

  static FrameStart parse(std::uint8_t byte0, std::uint8_t byte1);
};

// The reasons why a received header breaks the protocol, joined by ", " in
// their fixed order; empty when it is sound. lastFrameFinal is the FIN of
// the last data frame and is updated for data frames, as reading goes on.
std::string frameHeaderProblems(const FrameStart& start, bool expectMask, bool& lastFrameFinal);

// Bytes of the extended length that follow the first two (0, 2 or 8).
std::size_t extendedLengthSize(int shortLength);
// The big-endian length in the 2 or 8 extended-length bytes.
std::uint64_t decodeExtendedLength(std::span<const char> bytes);

// Writes the unmasked FIN header for a payload of length bytes, in its
// shortest form, into out (at least 10 bytes); gives its size: 2, 4 or 10.
std::size_t writeServerFrameHeader(int opcode, std::uint64_t length, char* out);
std::size_t serverFrameHeaderSize(std::uint64_t length);

}  // namespace pier::websocket
