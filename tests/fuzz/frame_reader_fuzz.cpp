// The WebSocket read side, driven through a real socket pair: a byte stream
// of client frames (taken as is, or built from the input as a sequence of
// well-formed frames) goes to a WsConnection in pieces, and the connection
// runs the echo loop: every message it gives is sent straight back.
//
// A plain model of the framing rules reads the same bytes and says which
// messages must come out, which error ends the reading (with its fixed
// text), and every byte the server must send: the echoes, the pongs and the
// one close frame. The connection must match it exactly, whatever the cuts
// and the buffer sizes.

#include <csignal>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "stream_pair.hpp"
#include "websocket/connection.hpp"

namespace {

using namespace pier;

constexpr std::string_view endOfStream = "websocket: close 1006 (abnormal closure): unexpected EOF";
constexpr std::string_view readLimit = "websocket: read limit exceeded";

struct Message {
  int type;
  std::string payload;
  bool operator==(const Message&) const = default;
};

struct Outcome {
  std::vector<Message> messages;
  std::string failure;       // the text ReceiveMessage ends with
  std::string serverOutput;  // every byte the server sent
  bool operator==(const Outcome&) const = default;
};

std::string serverFrame(int opcode, std::string_view payload) {
  std::string out(1, static_cast<char>(0x80 | opcode));
  std::uint64_t length = payload.size();
  if (length <= 125) {
    out += static_cast<char>(length);
  } else if (length <= 0xFFFF) {
    out += static_cast<char>(126);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length & 0xFF);
  } else {
    out += static_cast<char>(127);
    for (int i = 7; i >= 0; --i) out += static_cast<char>((length >> (8 * i)) & 0xFF);
  }
  out.append(payload);
  return out;
}

std::string closeFrame(int code, std::string_view reason) {
  std::string payload;
  payload += static_cast<char>(code >> 8);
  payload += static_cast<char>(code & 0xFF);
  payload.append(reason);
  return serverFrame(8, std::string_view(payload).substr(0, 125));
}

struct CloseName {
  int code;
  std::string_view name;
};
constexpr CloseName closeNames[] = {
    {1000, " (normal)"},
    {1001, " (going away)"},
    {1002, " (protocol error)"},
    {1003, " (unsupported data)"},
    {1005, " (no status)"},
    {1006, " (abnormal closure)"},
    {1007, " (invalid payload data)"},
    {1008, " (policy violation)"},
    {1009, " (message too big)"},
    {1010, " (mandatory extension missing)"},
    {1011, " (internal server error)"},
    {1015, " (TLS handshake error)"},
};

std::string closeText(int code, std::string_view reason) {
  std::string text = "websocket: close " + std::to_string(code);
  for (const CloseName& row : closeNames)
    if (row.code == code) text += row.name;
  if (!reason.empty()) text += ": " + std::string(reason);
  return text;
}

bool acceptedCode(int code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1013) || (code >= 3000 && code <= 4999);
}

// RFC 3629, written out byte by byte.
bool validUtf8(std::string_view text) {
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
FUZZ_UNTRACED std::string maskedWith(std::string_view payload, std::string_view key) {
  std::string out(payload);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % 4]);
  return out;
}

FUZZ_UNTRACED std::string filler(std::string_view start, std::size_t length) {
  std::string bytes(start.substr(0, length));
  bytes.reserve(length);
  while (bytes.size() < length) bytes += static_cast<char>('a' + bytes.size() % 26);
  return bytes;
}

// The framing rules for a server end, applied to the whole byte stream.
Outcome model(std::string_view in, std::int64_t maxMessageSize) {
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
    out.serverOutput += closeFrame(1002, reason);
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
    if (!take(2, header)) return fail(endOfStream);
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
      if (!take(shortLength == 126 ? 2 : 8, extended)) return fail(endOfStream);
      length = 0;
      for (char c : extended) length = length << 8 | static_cast<unsigned char>(c);
      if (length >> 63) return fail(readLimit);
    }
    std::string_view key;
    if (!take(4, key)) return fail(endOfStream);
    auto unmasked = [&](std::string_view payload) { return maskedWith(payload, key); };

    if (data) {
      lengthSoFar += length;
      if (lengthSoFar > INT64_MAX) return fail(readLimit);
      if (maxMessageSize > 0 && lengthSoFar > maxMessageSize) {
        out.serverOutput += closeFrame(1009, "");
        return fail(readLimit);
      }
      if (messageType == 0) messageType = opcode;
      std::string_view payload;
      if (!take(static_cast<std::size_t>(std::min<std::uint64_t>(length, SIZE_MAX)), payload)) {
        return fail(endOfStream);
      }
      message += unmasked(payload);
      if (lastFrameFinal) {
        out.messages.push_back({messageType, message});
        out.serverOutput += serverFrame(messageType, message);  // the echo
        message.clear();
        messageType = 0;
        lengthSoFar = 0;
      }
      continue;
    }

    std::string_view payload;
    if (!take(static_cast<std::size_t>(length), payload)) return fail(endOfStream);
    std::string plain = unmasked(payload);
    if (opcode == 9) out.serverOutput += serverFrame(10, plain);
    if (opcode != 8) continue;
    int code = 1005;
    std::string_view reason;
    if (plain.size() >= 2) {
      code = static_cast<unsigned char>(plain[0]) << 8 | static_cast<unsigned char>(plain[1]);
      if (!acceptedCode(code)) return failProtocol("bad close code " + std::to_string(code));
      reason = std::string_view(plain).substr(2);
      if (!validUtf8(reason)) return failProtocol("invalid utf8 payload in close frame");
    }
    out.serverOutput += code == 1005 ? serverFrame(8, "") : closeFrame(code, "");
    return fail(closeText(code, reason));
  }
}

// Well-formed client frames built from the input: messages whole or in
// fragments, pings and pongs between them, a close at the end now and then.
std::string buildFrames(fuzz::Choices& choices) {
  std::string out;
  auto frame = [&](int first, std::string_view payload, int lengthForm) {
    out += static_cast<char>(first);
    std::uint64_t length = payload.size();
    if (lengthForm == 0 && length <= 125) {
      out += static_cast<char>(0x80 | length);
    } else if (lengthForm <= 1 && length <= 0xFFFF) {
      out += static_cast<char>(0x80 | 126);
      out += static_cast<char>(length >> 8);
      out += static_cast<char>(length & 0xFF);
    } else {
      out += static_cast<char>(0x80 | 127);
      for (int i = 7; i >= 0; --i) out += static_cast<char>((length >> (8 * i)) & 0xFF);
    }
    std::string key(choices.take(4));
    key.resize(4, '\x5A');
    out += key;
    out += maskedWith(payload, key);
  };
  auto payload = [&](std::size_t most) {
    std::size_t length = choices.byte();
    if (length == 255) length = choices.number(3);
    length = std::min(length, most);
    // Bytes of the input, then a pattern when it has too few.
    std::string_view start = choices.take(length);
    return filler(start, length);
  };
  // Long enough to cross the 2-byte and 8-byte length forms and the buffer
  // sizes, short enough to keep a run quick.
  constexpr std::size_t mostBytes = 150000;
  for (int frames = 0; frames < 40 && !choices.empty() && out.size() < mostBytes; ++frames) {
    std::uint8_t op = choices.byte();
    int form = (op >> 4) % 3;
    switch (op % 8) {
      case 0:
      case 1:
        frame(0x80 | (1 + op % 2), payload(70000), form);
        break;
      case 2: {
        int fragments = 2 + (op >> 6);
        frame(1 + (op >> 3) % 2, payload(5000), form);
        for (int i = 1; i < fragments; ++i) {
          if (choices.flag()) frame(0x89, payload(125), 0);  // a ping between fragments
          frame(i + 1 == fragments ? 0x80 : 0x00, payload(5000), form);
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
        std::string body;
        std::uint16_t code = static_cast<std::uint16_t>(choices.number(2));
        body += static_cast<char>(code >> 8);
        body += static_cast<char>(code & 0xFF);
        body += payload(123);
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

Outcome runConnection(std::string_view bytes, std::vector<std::size_t> cuts, int readBufferSize, int writeBufferSize,
                      std::int64_t maxMessageSize) {
  fuzz::StreamPair pair;
  Outcome out;
  websocket::WsConnection conn(std::move(pair.serverEnd), true, readBufferSize, writeBufferSize);
  conn.maxMessageSize = maxMessageSize;

  auto echoLoop = [&]() -> asio::awaitable<void> {
    websocket::MessageBuffer message;
    for (;;) {
      auto [type, error] = co_await conn.ReceiveMessage(message);
      if (error) {
        out.failure = std::string(error.message());
        // Every later call gives the same failure without reading.
        auto [laterType, later] = co_await conn.ReceiveMessage(message);
        FUZZ_CHECK(laterType == 0 && later.sameAs(error) && message.empty());
        break;
      }
      FUZZ_CHECK(type == websocket::textMessage || type == websocket::binaryMessage);
      out.messages.push_back({type, std::string(message.bytes().data(), message.size())});
      if (net::Error sent = co_await conn.SendMessage(type, message.bytes())) {
        out.failure = "echo failed: " + std::string(sent.message());
        break;
      }
    }
    pair.serverDone = true;
    conn.CloseConnection();
  };
  asio::co_spawn(pair.io, pair.writePieces(std::string(bytes), std::move(cuts)), asio::detached);
  asio::co_spawn(pair.io, pair.collectOutput(), asio::detached);
  asio::co_spawn(pair.io, echoLoop(), asio::detached);
  pair.io.run();
  out.serverOutput = std::move(pair.output);
  return out;
}

void report(const char* what, const Outcome& o) {
  std::fprintf(stderr, "%s: %zu messages, %zu output bytes, failure '%s'\n", what, o.messages.size(),
               o.serverOutput.size(), o.failure.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::signal(SIGPIPE, SIG_IGN);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Choices choices(data, size);
  std::uint8_t setup = choices.byte();
  std::uint64_t seed = choices.number(2);
  constexpr int readSizes[] = {0, 125, 300, 1000};
  constexpr int writeSizes[] = {0, 1, 20, 200};
  constexpr std::int64_t limits[] = {0, 0, 100, 70000};
  int readBufferSize = readSizes[setup & 3];
  int writeBufferSize = writeSizes[(setup >> 2) & 3];
  std::int64_t maxMessageSize = limits[(setup >> 4) & 3];
  std::string bytes = (setup & 0x40) ? buildFrames(choices) : std::string(choices.rest());
  if (bytes.size() > 600000) return 0;

  Outcome expected = model(bytes, maxMessageSize);
  Outcome whole = runConnection(bytes, {}, readBufferSize, writeBufferSize, maxMessageSize);
  Outcome pieces =
      runConnection(bytes, fuzz::cutPoints(bytes.size(), seed), readBufferSize, writeBufferSize, maxMessageSize);
  if (!(whole == expected) || !(pieces == expected)) {
    report("expected", expected);
    report("whole   ", whole);
    report("pieces  ", pieces);
  }
  FUZZ_CHECK(whole == expected);
  FUZZ_CHECK(pieces == expected);
  return 0;
}
