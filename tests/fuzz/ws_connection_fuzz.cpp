// The WebSocket read loop on a real socket pair: what the pure target
// (frame_reader_fuzz.cpp) cannot reach. The parsers' decisions are checked
// there; here a WsConnection reads the same kind of stream through its
// buffer, cut into pieces that the socket really delivers one by one, with
// read buffers down to the 125 bytes a control payload needs (the buffer
// compacts, the doorstep hands over to a block), write buffers down to 1
// byte, and payloads long enough to be read in many pieces and unmasked
// across them. It runs the echo loop: every message is sent straight back.
//
// The server's output (echoes, pongs, the one close frame, in their order on
// the wire) and the error that ends the reading must be the plain model's,
// whatever the cuts and buffer sizes; and the first failure is given again.

#include <csignal>
#include <string>
#include <vector>

#include "frame_model.hpp"
#include "fuzz_support.hpp"
#include "stream_pair.hpp"
#include "websocket/connection.hpp"

namespace {

using namespace pier;

struct Observed {
  std::string failure;
  std::string serverOutput;
};

// The unmasked FIN frame a server sends, written out here rather than by
// the code under test.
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

Observed runConnection(const fuzz::Setup& setup, std::vector<std::size_t> cuts) {
  fuzz::StreamPair pair;
  Observed out;
  websocket::WsConnection conn(std::move(pair.serverEnd), true, setup.readBufferSize, setup.writeBufferSize);
  conn.maxMessageSize = setup.maxMessageSize;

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
      if (net::Error sent = co_await conn.SendMessage(type, message.bytes())) {
        out.failure = "echo failed: " + std::string(sent.message());
        break;
      }
    }
    pair.serverDone = true;
    conn.CloseConnection();
  };
  asio::co_spawn(pair.io, pair.writePieces(setup.bytes, std::move(cuts)), asio::detached);
  asio::co_spawn(pair.io, pair.collectOutput(), asio::detached);
  asio::co_spawn(pair.io, echoLoop(), asio::detached);
  pair.io.run();
  out.serverOutput = std::move(pair.output);
  return out;
}

// Long enough to cross the 2-byte and 8-byte length forms and the buffer
// sizes, short enough to keep a run quick.
constexpr fuzz::FrameSizes frameSizes{.message = 70000, .fragment = 5000, .stream = 150000};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::signal(SIGPIPE, SIG_IGN);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Choices choices(data, size);
  fuzz::Setup setup = fuzz::readSetup(choices, frameSizes);
  if (setup.bytes.size() > 600000) return 0;

  fuzz::Outcome model = fuzz::model(setup.bytes, setup.maxMessageSize);
  Observed expected{model.failure, ""};
  for (const fuzz::SentFrame& frame : model.sent) expected.serverOutput += serverFrame(frame.opcode, frame.payload);

  for (const auto& cuts : {std::vector<std::size_t>{}, fuzz::cutPoints(setup.bytes.size(), setup.cutSeed)}) {
    Observed observed = runConnection(setup, cuts);
    if (observed.failure != expected.failure || observed.serverOutput != expected.serverOutput) {
      std::fprintf(stderr, "expected: %zu output bytes, failure '%s'\n", expected.serverOutput.size(),
                   expected.failure.c_str());
      std::fprintf(stderr, "observed: %zu output bytes, failure '%s' (%zu cuts)\n", observed.serverOutput.size(),
                   observed.failure.c_str(), cuts.size());
    }
    FUZZ_CHECK(observed.failure == expected.failure);
    FUZZ_CHECK(observed.serverOutput == expected.serverOutput);
  }
  return 0;
}
