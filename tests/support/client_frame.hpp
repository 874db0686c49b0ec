#pragma once
// Frames as a WebSocket client puts them on the wire (RFC 6455 section 5.2):
// masked or not, with any opcode, FIN, reserved bits and length form. The one
// client-frame encoder of the unit tests, the fuzz targets, the load client
// and the benchmark; it uses nothing of pier, so that the standalone tools
// can include it too.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pier::testing {

// The least length form a frame uses: a payload too long for it takes the
// next one. Any but shortest gives an extended length where none is needed,
// which a receiver must take as well.
enum class LengthForm { shortest, twoBytes, eightBytes };

struct ClientFrame {
  int opcode = 1;
  // Only viewed: a frame is encoded in the expression that describes it.
  std::string_view payload{};
  bool fin = true;
  bool masked = true;
  int rsv = 0;  // bits 0x40, 0x20, 0x10 of the first byte
  LengthForm form = LengthForm::shortest;
  std::array<std::uint8_t, 4> key{0x37, 0xFA, 0x21, 0x3D};
};

// 2 bytes, 8 of extended length, 4 of masking key.
inline constexpr std::size_t maxClientFrameHeadSize = 14;

// Writes the header of frame, announcing length payload bytes (which need
// not be the payload's size), into out; gives its size.
inline std::size_t writeClientFrameHead(const ClientFrame& frame, std::uint64_t length, char* out) {
  std::size_t size = 0;
  out[size++] = static_cast<char>((frame.fin ? 0x80 : 0) | frame.rsv | frame.opcode);
  char maskBit = frame.masked ? static_cast<char>(0x80) : 0;
  std::size_t extended = 0;
  if (frame.form == LengthForm::shortest && length <= 125) {
    out[size++] = static_cast<char>(maskBit | static_cast<char>(length));
  } else if (frame.form != LengthForm::eightBytes && length <= 0xFFFF) {
    out[size++] = static_cast<char>(maskBit | 126);
    extended = 2;
  } else {
    out[size++] = static_cast<char>(maskBit | 127);
    extended = 8;
  }
  for (std::size_t i = extended; i-- > 0;) out[size++] = static_cast<char>((length >> (8 * i)) & 0xFF);
  if (frame.masked) {
    for (std::uint8_t keyByte : frame.key) out[size++] = static_cast<char>(keyByte);
  }
  return size;
}

// XORs count bytes with key, starting at key position offset: masks a
// payload, and unmasks a masked one.
inline void applyMask(char* bytes, std::size_t count, const std::array<std::uint8_t, 4>& key, std::size_t offset = 0) {
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(bytes[i] ^ key[(offset + i) % 4]);
}

inline void appendClientFrame(std::string& out, const ClientFrame& frame) {
  char head[maxClientFrameHeadSize];
  out.append(head, writeClientFrameHead(frame, frame.payload.size(), head));
  std::size_t payloadAt = out.size();
  out.append(frame.payload);
  if (frame.masked) applyMask(out.data() + payloadAt, frame.payload.size(), frame.key);
}

inline std::string encodeClientFrame(const ClientFrame& frame) {
  std::string out;
  appendClientFrame(out, frame);
  return out;
}

// The header alone, announcing length bytes: for lengths no test could send.
inline std::string clientFrameHead(const ClientFrame& frame, std::uint64_t length) {
  char head[maxClientFrameHeadSize];
  return std::string(head, writeClientFrameHead(frame, length, head));
}

}  // namespace pier::testing
