#pragma once
// What the two WebSocket read-side targets share: a plain model of the
// framing rules for a server end, read over a whole byte stream of client
// frames, and a maker of well-formed streams from the fuzzer's input.
//
// The model says which messages come out (each is echoed back), which
// control frames the server sends (pongs, the one close frame), and the
// text of the error that ends the reading.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "support/client_frame.hpp"
#include "websocket/close_status.hpp"

namespace pier::fuzz {

inline constexpr std::string_view endOfStreamText = "websocket: close 1006 (abnormal closure): unexpected EOF";
inline constexpr std::string_view readLimitText = "websocket: read limit exceeded";

// One frame the server sends, in order: the echo of a whole message (its
// type and payload), a pong, or a close.
struct SentFrame {
  int opcode;
  std::string payload;
  bool operator==(const SentFrame&) const = default;
};

struct Outcome {
  std::vector<SentFrame> sent;
  std::string failure;  // the text ReceiveMessage ends with
  bool operator==(const Outcome&) const = default;
};

inline bool acceptedCode(int code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1013) || (code >= 3000 && code <= 4999);
}

// RFC 3629, written out byte by byte.
inline bool validUtf8(std::string_view text) {
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < text.size()) {
    unsigned char c = at(i);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    if (at(i + 1) < low || at(i + 1) > high) return false;
    for (std::size_t k = 2; k < length; ++k)
      if (at(i + k) < 0x80 || at(i + k) > 0xBF) return false;
    i += length;
  }
  return true;
}

// Masking and unmasking are the same XOR with the key.
FUZZ_UNTRACED inline std::string maskedWith(std::string_view payload, std::string_view key) {
  std::string out(payload);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % 4]);
  return out;
}

FUZZ_UNTRACED inline std::string filler(std::string_view start, std::size_t length) {
  std::string bytes(start.substr(0, length));
  bytes.reserve(length);
  while (bytes.size() < length) bytes += static_cast<char>('a' + bytes.size() % 26);
  return bytes;
}

inline std::string codeBytes(int code) { return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)}; }

// The framing rules for a server end, applied to the whole byte stream.
inline Outcome model(std::string_view in, std::int64_t maxMessageSize) {
  Outcome out;
  std::size_t at = 0;
  bool lastFrameFinal = true;
  int messageType = 0;
  std::string message;
  __int128 lengthSoFar = 0;
  auto fail = [&](std::string_view text) {
    out.failure = text;
    return out;
  };
  auto failProtocol = [&](const std::string& reason) {
    out.sent.push_back({8, (codeBytes(1002) + reason).substr(0, 125)});
    return fail("websocket: " + reason);
  };
  auto take = [&](std::size_t count, std::string_view& bytes) {
    if (in.size() - at < count) return false;
    bytes = in.substr(at, count);
    at += count;
    return true;
  };
  for (;;) {
    std::string_view header;
    if (!take(2, header)) return fail(endOfStreamText);
    auto b0 = static_cast<unsigned char>(header[0]), b1 = static_cast<unsigned char>(header[1]);
    bool fin = b0 & 0x80, masked = b1 & 0x80;
    int opcode = b0 & 0x0F, shortLength = b1 & 0x7F;
    bool control = opcode >= 8 && opcode <= 10, data = opcode <= 2;

    std::vector<std::string> reasons;
    if (b0 & 0x40) reasons.push_back("RSV1 set");
    if (b0 & 0x20) reasons.push_back("RSV2 set");
    if (b0 & 0x10) reasons.push_back("RSV3 set");
    if (opcode == 0) {
      if (lastFrameFinal) reasons.push_back("continuation after FIN");
      lastFrameFinal = fin;
    } else if (opcode == 1 || opcode == 2) {
      if (!lastFrameFinal) reasons.push_back("data before FIN");
      lastFrameFinal = fin;
    } else if (control) {
      if (shortLength > 125) reasons.push_back("len > 125 for control");
      if (!fin) reasons.push_back("FIN not set on control");
    } else {
      reasons.push_back("bad opcode " + std::to_string(opcode));
    }
    if (!masked) reasons.push_back("bad MASK");
    if (!reasons.empty()) {
      std::string joined;
      for (const std::string& reason : reasons) joined += (joined.empty() ? "" : ", ") + reason;
      return failProtocol(joined);
    }

    std::uint64_t length = static_cast<std::uint64_t>(shortLength);
    if (shortLength >= 126) {
      std::string_view extended;
      if (!take(shortLength == 126 ? 2 : 8, extended)) return fail(endOfStreamText);
      length = 0;
      for (char c : extended) length = length << 8 | static_cast<unsigned char>(c);
      if (length >> 63) return fail(readLimitText);
    }
    std::string_view key;
    if (!take(4, key)) return fail(endOfStreamText);
    auto unmasked = [&](std::string_view payload) { return maskedWith(payload, key); };

    if (data) {
      lengthSoFar += length;
      if (lengthSoFar > INT64_MAX) return fail(readLimitText);
      if (maxMessageSize > 0 && lengthSoFar > maxMessageSize) {
        out.sent.push_back({8, codeBytes(1009)});
        return fail(readLimitText);
      }
      if (messageType == 0) messageType = opcode;
      std::string_view payload;
      if (!take(static_cast<std::size_t>(std::min<std::uint64_t>(length, SIZE_MAX)), payload)) {
        return fail(endOfStreamText);
      }
      message += unmasked(payload);
      if (lastFrameFinal) {
        out.sent.push_back({messageType, message});  // the echo
        message.clear();
        messageType = 0;
        lengthSoFar = 0;
      }
      continue;
    }

    std::string_view payload;
    if (!take(static_cast<std::size_t>(length), payload)) return fail(endOfStreamText);
    std::string plain = unmasked(payload);
    if (opcode == 9) out.sent.push_back({10, plain});
    if (opcode != 8) continue;
    int code = 1005;
    std::string_view reason;
    if (plain.size() >= 2) {
      code = static_cast<unsigned char>(plain[0]) << 8 | static_cast<unsigned char>(plain[1]);
      if (!acceptedCode(code)) return failProtocol("bad close code " + std::to_string(code));
      reason = std::string_view(plain).substr(2);
      if (!validUtf8(reason)) return failProtocol("invalid utf8 payload in close frame");
    }
    out.sent.push_back({8, code == 1005 ? "" : codeBytes(code)});
    // The text of a close is the close-status module's, tested on its own.
    return fail(websocket::CloseStatusError{code, std::string(reason)}.message());
  }
}

// How long built frames get: a whole message, a fragment, the stream.
struct FrameSizes {
  std::size_t message;
  std::size_t fragment;
  std::size_t stream;
};

// Well-formed client frames built from the input: messages whole or in
// fragments, pings and pongs between them, a close at the end now and then.
inline std::string buildFrames(Choices& choices, const FrameSizes& most) {
  std::string out;
  auto frame = [&](int first, std::string_view payload, int lengthForm) {
    testing::ClientFrame shape{.opcode = first & 0x0F,
                               .payload = payload,
                               .fin = (first & 0x80) != 0,
                               .form = static_cast<testing::LengthForm>(lengthForm)};
    std::string_view key = choices.take(4);
    for (std::size_t i = 0; i < 4; ++i) shape.key[i] = i < key.size() ? static_cast<std::uint8_t>(key[i]) : 0x5A;
    testing::appendClientFrame(out, shape);
  };
  auto payload = [&](std::size_t most) {
    std::size_t length = choices.byte();
    if (length == 255) length = choices.number(3);
    length = std::min(length, most);
    // Bytes of the input, then a pattern when it has too few.
    std::string_view start = choices.take(length);
    return filler(start, length);
  };
  for (int frames = 0; frames < 40 && !choices.empty() && out.size() < most.stream; ++frames) {
    std::uint8_t op = choices.byte();
    int form = (op >> 4) % 3;
    switch (op % 8) {
      case 0:
      case 1:
        frame(0x80 | (1 + op % 2), payload(most.message), form);
        break;
      case 2: {
        int fragments = 2 + (op >> 6);
        frame(1 + (op >> 3) % 2, payload(most.fragment), form);
        for (int i = 1; i < fragments; ++i) {
          if (choices.flag()) frame(0x89, payload(125), 0);  // a ping between fragments
          frame(i + 1 == fragments ? 0x80 : 0x00, payload(most.fragment), form);
        }
        break;
      }
      case 3:
        frame(0x89, payload(125), form > 1 ? 0 : form);
        break;
      case 4:
        frame(0x8A, payload(125), 0);
        break;
      case 5: {
        std::string body = codeBytes(static_cast<int>(choices.number(2))) + payload(123);
        frame(0x88, body, 0);
        break;
      }
      case 6:
        out += static_cast<char>(choices.byte());  // one raw byte: the stream goes astray from here
        break;
      default:
        frame(0x80 | 2, "", form);
        break;
    }
  }
  return out;
}

// The input's first bytes set a case up: buffer sizes (for the connection),
// a message limit, where the stream is cut, and whether the stream is the
// rest of the input as it is or frames built from it.
struct Setup {
  int readBufferSize;
  int writeBufferSize;
  std::int64_t maxMessageSize;
  std::uint64_t cutSeed;
  std::string bytes;
};

inline Setup readSetup(Choices& choices, const FrameSizes& most) {
  std::uint8_t setup = choices.byte();
  std::uint64_t seed = choices.number(2);
  constexpr int readSizes[] = {0, 125, 300, 1000};
  constexpr int writeSizes[] = {0, 1, 20, 200};
  constexpr std::int64_t limits[] = {0, 0, 100, 70000};
  return Setup{
      .readBufferSize = readSizes[setup & 3],
      .writeBufferSize = writeSizes[(setup >> 2) & 3],
      .maxMessageSize = limits[(setup >> 4) & 3],
      .cutSeed = seed,
      .bytes = (setup & 0x40) ? buildFrames(choices, most) : std::string(choices.rest()),
  };
}

}  // namespace pier::fuzz
