#include "websocket/frame_header.hpp"

#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace pier::websocket {

namespace {

constexpr std::int64_t maxCount = std::numeric_limits<std::int64_t>::max();
constexpr std::size_t maskKeySize = 4;

// What can be wrong with the first two header bytes, one bit each, so that
// a sound header costs no text at all.
enum Problem : unsigned {
  // The reserved bits 0x40, 0x20, 0x10 of the first byte, shifted down.
  rsv3Set = 1 << 0,
  rsv2Set = 1 << 1,
  rsv1Set = 1 << 2,
  continuationAfterFin = 1 << 3,
  dataBeforeFin = 1 << 4,
  controlTooLong = 1 << 5,
  controlWithoutFin = 1 << 6,
  badOpcode = 1 << 7,  // its text is followed by the opcode
  badMask = 1 << 8,
};

// In the order the reasons are joined, whatever their bits.
struct ProblemText {
  Problem problem;
  std::string_view text;
};
constexpr ProblemText problemTexts[] = {
    {rsv1Set, "RSV1 set"},
    {rsv2Set, "RSV2 set"},
    {rsv3Set, "RSV3 set"},
    {continuationAfterFin, "continuation after FIN"},
    {dataBeforeFin, "data before FIN"},
    {controlTooLong, "len > 125 for control"},
    {controlWithoutFin, "FIN not set on control"},
    {badOpcode, "bad opcode "},
    {badMask, "bad MASK"},
};

std::uint8_t byteAt(std::span<const char> bytes, std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); }

unsigned problemsOf(std::uint8_t byte0, std::uint8_t byte1, const FrameReadState& state) {
  bool fin = (byte0 & 0x80) != 0;
  int opcode = byte0 & 0x0F;
  int shortLength = byte1 & 0x7F;
  bool masked = (byte1 & 0x80) != 0;
  // No extension is ever negotiated, so every reserved bit is a fault.
  unsigned problems = (byte0 >> 4) & (rsv1Set | rsv2Set | rsv3Set);
  if (opcode == continuationFrame) {
    if (state.lastFrameFinal) problems |= continuationAfterFin;
  } else if (opcode == textMessage || opcode == binaryMessage) {
    if (!state.lastFrameFinal) problems |= dataBeforeFin;
  } else if (isControlFrame(opcode)) {
    if (shortLength > static_cast<int>(maxControlPayload)) problems |= controlTooLong;
    if (!fin) problems |= controlWithoutFin;
  } else {
    problems |= badOpcode;
  }
  if (masked != state.expectMask) problems |= badMask;
  return problems;
}

std::string problemText(unsigned problems, int opcode) {
  std::string text;
  for (const ProblemText& row : problemTexts) {
    if ((problems & row.problem) == 0) continue;
    if (!text.empty()) text += ", ";
    text += row.text;
    if (row.problem == badOpcode) text += std::to_string(opcode);
  }
  return text;
}

// Bytes of the extended length that follow the first two (0, 2 or 8).
std::size_t extendedLengthSize(int shortLength) {
  if (shortLength == 126) return 2;
  if (shortLength == 127) return 8;
  return 0;
}

std::uint64_t bigEndian(std::span<const char> bytes) {
  std::uint64_t value = 0;
  for (char byte : bytes) value = (value << 8) | static_cast<std::uint8_t>(byte);
  return value;
}

// The parser fills its one result in place and returns it by name, so that
// no answer is copied on the way out.
void setFault(HeaderParse& parse, FrameFault fault) {
  parse.status = HeaderParse::Status::fault;
  parse.fault = std::move(fault);
}

}  // namespace

HeaderParse parseFrameHeader(std::span<const char> buffered, const FrameReadState& state) {
  HeaderParse parse;
  if (buffered.size() < 2) {
    parse.missing = 2 - buffered.size();
    return parse;
  }
  std::uint8_t byte0 = byteAt(buffered, 0);
  std::uint8_t byte1 = byteAt(buffered, 1);
  FrameHeader& header = parse.header;
  header.opcode = byte0 & 0x0F;
  header.fin = (byte0 & 0x80) != 0;
  header.masked = (byte1 & 0x80) != 0;
  if (unsigned problems = problemsOf(byte0, byte1, state)) {
    setFault(parse, FrameFault::protocol(problemText(problems, header.opcode)));
    return parse;
  }

  int shortLength = byte1 & 0x7F;
  std::size_t lengthSize = extendedLengthSize(shortLength);
  std::size_t keyAt = 2 + lengthSize;
  if (buffered.size() < keyAt) {
    parse.missing = keyAt - buffered.size();
    return parse;
  }
  std::uint64_t length =
      lengthSize == 0 ? static_cast<std::uint64_t>(shortLength) : bigEndian(buffered.subspan(2, lengthSize));
  if (length > static_cast<std::uint64_t>(maxCount)) {
    setFault(parse, FrameFault::readLimit());
    return parse;
  }
  header.payloadLength = static_cast<std::int64_t>(length);

  std::size_t size = keyAt + (header.masked ? maskKeySize : 0);
  if (buffered.size() < size) {
    parse.missing = size - buffered.size();
    return parse;
  }
  if (header.masked) std::memcpy(header.maskKey.data(), buffered.data() + keyAt, maskKeySize);

  if (isDataFrame(header.opcode)) {
    if (header.payloadLength > maxCount - state.messageLengthSoFar) {
      setFault(parse, FrameFault::readLimit());
      return parse;
    }
    std::int64_t messageLength = state.messageLengthSoFar + header.payloadLength;
    if (state.maxMessageSize > 0 && messageLength > state.maxMessageSize) {
      setFault(parse, FrameFault::tooBig());
      return parse;
    }
  }
  header.size = size;
  parse.status = HeaderParse::Status::complete;
  return parse;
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
