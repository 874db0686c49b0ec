#include "websocket/frame_header.hpp"

#include <iterator>

namespace pier::websocket {

namespace {

struct ReservedBit {
  bool FrameStart::*bit;
  const char* reason;
};

// No extension is ever negotiated, so every reserved bit is a fault.
constexpr ReservedBit reservedBits[] = {
    {&FrameStart::rsv1, "RSV1 set"},
    {&FrameStart::rsv2, "RSV2 set"},
    {&FrameStart::rsv3, "RSV3 set"},
};

void addReason(std::string& reasons, std::string_view reason) {
  if (!reasons.empty()) reasons += ", ";
  reasons += reason;
}

}  // namespace

FrameStart FrameStart::parse(std::uint8_t byte0, std::uint8_t byte1) {
  return FrameStart{
      .fin = (byte0 & 0x80) != 0,
      .rsv1 = (byte0 & 0x40) != 0,
      .rsv2 = (byte0 & 0x20) != 0,
      .rsv3 = (byte0 & 0x10) != 0,
      .opcode = byte0 & 0x0F,
      .masked = (byte1 & 0x80) != 0,
      .shortLength = byte1 & 0x7F,
  };
}

std::string frameHeaderProblems(const FrameStart& start, bool expectMask, bool& lastFrameFinal) {
  std::string reasons;
  for (const ReservedBit& reserved : reservedBits) {
    if (start.*reserved.bit) addReason(reasons, reserved.reason);
  }
  if (start.opcode == continuationFrame) {
    if (lastFrameFinal) addReason(reasons, "continuation after FIN");
    lastFrameFinal = start.fin;
  } else if (start.opcode == textMessage || start.opcode == binaryMessage) {
    if (!lastFrameFinal) addReason(reasons, "data before FIN");
    lastFrameFinal = start.fin;
  } else if (isControlFrame(start.opcode)) {
    if (start.shortLength > static_cast<int>(maxControlPayload)) addReason(reasons, "len > 125 for control");
    if (!start.fin) addReason(reasons, "FIN not set on control");
  } else {
    addReason(reasons, "bad opcode " + std::to_string(start.opcode));
  }
  if (start.masked != expectMask) addReason(reasons, "bad MASK");
  return reasons;
}

std::size_t extendedLengthSize(int shortLength) {
  if (shortLength == 126) return 2;
  if (shortLength == 127) return 8;
  return 0;
}

std::uint64_t decodeExtendedLength(std::span<const char> bytes) {
  std::uint64_t length = 0;
  for (char byte : bytes) length = (length << 8) | static_cast<std::uint8_t>(byte);
  return length;
}

std::size_t serverFrameHeaderSize(std::uint64_t length) {
  if (length <= maxControlPayload) return 2;
  if (length <= 0xFFFF) return 4;
  return 10;
}

std::size_t writeServerFrameHeader(int opcode, std::uint64_t length, char* out) {
  out[0] = static_cast<char>(0x80 | opcode);
  std::size_t size = serverFrameHeaderSize(length);
  if (size == 2) {
    out[1] = static_cast<char>(length);
    return size;
  }
  out[1] = static_cast<char>(size == 4 ? 126 : 127);
  for (std::size_t i = 0; i < size - 2; ++i) {
    out[size - 1 - i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  }
  return size;
}

}  // namespace pier::websocket
