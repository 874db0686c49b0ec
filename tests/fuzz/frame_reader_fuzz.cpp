// The WebSocket read side's decisions, without a socket: a byte stream of
// client frames (taken as is, or built from the input as well-formed frames)
// is handed to the frame-header and close-payload parsers the way the
// connection's read loop hands them its buffer, a piece at a time, cut at
// points drawn from the input.
//
// At every cut the parser gets an exact copy of the bytes buffered so far,
// so that a read past them is caught; its answer must be the one it gives
// over the whole stream ("more needed" never more than is needed), a header
// never longer than what it was given, a fault one of the documented close
// codes with its text. Read over the whole stream, the answers must make
// the messages, the replies and the final error of the plain model.

#include <memory>
#include <string>
#include <vector>

#include "frame_model.hpp"
#include "fuzz_support.hpp"
#include "websocket/errors.hpp"
#include "websocket/frame_header.hpp"
#include "websocket/received_close.hpp"

namespace {

using namespace pier;
using websocket::FrameFault;
using websocket::HeaderParse;

// The parser never needs more than a header, but is given more at times, as
// the read buffer would.
constexpr std::size_t mostGiven = 64;

// Where the parsers get their bytes: copied to the very end of a block of
// the heap, so that reading one byte past them is caught, without an
// allocation for every call.
class GivenBytes {
 public:
  GivenBytes() : block_(new char[mostGiven + websocket::maxControlPayload]) {}
  std::span<const char> give(std::string_view bytes) {
    char* end = block_.get() + mostGiven + websocket::maxControlPayload;
    std::copy(bytes.begin(), bytes.end(), end - bytes.size());
    return {end - bytes.size(), bytes.size()};
  }

 private:
  std::unique_ptr<char[]> block_;
};

HeaderParse parseGiven(GivenBytes& given, std::string_view buffered, const websocket::FrameReadState& state) {
  std::span<const char> bytes = given.give(buffered.substr(0, mostGiven));
  HeaderParse parse = websocket::parseFrameHeader(bytes, state);
  if (parse.status == HeaderParse::Status::complete) FUZZ_CHECK(parse.header.size <= bytes.size());
  if (parse.status == HeaderParse::Status::needMore) FUZZ_CHECK(parse.missing > 0);
  return parse;
}

bool sameAnswer(const HeaderParse& a, const HeaderParse& b) {
  if (a.status != b.status) return false;
  if (a.status == HeaderParse::Status::complete) return a.header == b.header;
  if (a.status == HeaderParse::Status::fault) return a.fault == b.fault;
  return a.missing == b.missing;
}

// The documented faults: 1002 with its reasons and "websocket: " before them,
// 1009 and 0 with the read-limit error and no reason.
void checkFault(const FrameFault& fault, std::int64_t maxMessageSize) {
  net::Error error = fault.error();
  if (fault.closeCode == websocket::closeProtocolError) {
    FUZZ_CHECK(!fault.reason.empty());
    FUZZ_CHECK(error.message() == "websocket: " + fault.reason);
    FUZZ_CHECK(fault.closeFramePayload() == (fuzz::codeBytes(1002) + fault.reason).substr(0, 125));
  } else {
    FUZZ_CHECK(fault.closeCode == 0 || (fault.closeCode == websocket::closeMessageTooBig && maxMessageSize > 0));
    FUZZ_CHECK(fault.reason.empty());
    FUZZ_CHECK(error.is(websocket::WsError::readLimit));
  }
}

// Reads the stream as the connection does, with the parsers deciding: the
// buffered bytes reach up to the next cut, and more come only when the
// parser asks for them.
fuzz::Outcome readStream(std::string_view in, std::vector<std::size_t> cuts, std::int64_t maxMessageSize) {
  fuzz::Outcome out;
  cuts.push_back(in.size());
  std::size_t nextCut = 0;
  std::size_t at = 0;   // consumed
  std::size_t end = 0;  // arrived
  auto arrive = [&] {
    while (nextCut < cuts.size() && cuts[nextCut] <= end) ++nextCut;
    end = nextCut < cuts.size() ? cuts[nextCut] : in.size();
  };
  auto fail = [&](const FrameFault& fault) {
    checkFault(fault, maxMessageSize);
    if (fault.sendsClose()) out.sent.push_back({websocket::closeMessage, fault.closeFramePayload()});
    out.failure = fault.error().message();
    return out;
  };
  GivenBytes given;
  websocket::FrameReadState state{.maxMessageSize = maxMessageSize};
  int messageType = 0;
  std::string message;
  for (;;) {
    HeaderParse parse = parseGiven(given, in.substr(at, end - at), state);
    while (parse.status == HeaderParse::Status::needMore) {
      std::size_t buffered = end - at;
      // No answer comes before the bytes asked for are there.
      if (at + buffered + parse.missing - 1 <= in.size()) {
        HeaderParse shorter = parseGiven(given, in.substr(at, buffered + parse.missing - 1), state);
        FUZZ_CHECK(shorter.status == HeaderParse::Status::needMore);
      }
      if (end == in.size()) {
        out.failure = fuzz::endOfStreamText;
        return out;
      }
      arrive();
      parse = parseGiven(given, in.substr(at, end - at), state);
    }
    // The same answer as over everything there is.
    FUZZ_CHECK(sameAnswer(parse, parseGiven(given, in.substr(at), state)));
    if (parse.status == HeaderParse::Status::fault) return fail(parse.fault);

    const websocket::FrameHeader& header = parse.header;
    at += header.size;
    std::string key(header.maskKey.begin(), header.maskKey.end());
    auto payloadSize = static_cast<std::uint64_t>(header.payloadLength);
    if (in.size() - at < payloadSize) {
      out.failure = fuzz::endOfStreamText;
      return out;
    }
    std::string payload = fuzz::maskedWith(in.substr(at, payloadSize), key);
    at += payloadSize;
    end = std::max(end, at);

    if (websocket::isDataFrame(header.opcode)) {
      state.lastFrameFinal = header.fin;
      state.messageLengthSoFar += header.payloadLength;
      if (messageType == 0) messageType = header.opcode;
      message += payload;
      if (header.fin) {
        out.sent.push_back({messageType, message});
        message.clear();
        messageType = 0;
        state.messageLengthSoFar = 0;
      }
      continue;
    }
    if (header.opcode == websocket::pingMessage) out.sent.push_back({websocket::pongMessage, payload});
    if (header.opcode != websocket::closeMessage) continue;
    websocket::ReceivedClose close = websocket::parseClosePayload(given.give(payload));
    if (close.fault) return fail(*close.fault);
    out.sent.push_back({websocket::closeMessage, websocket::closePayload(close.statusCode, "")});
    out.failure = websocket::CloseStatusError{close.statusCode, std::string(close.reason)}.message();
    return out;
  }
}

void report(const char* what, const fuzz::Outcome& o) {
  std::fprintf(stderr, "%s: %zu frames sent, failure '%s'\n", what, o.sent.size(), o.failure.c_str());
}

}  // namespace

// Payloads are the read loop's business, not the parsers': built frames stay
// short (every length form still comes up, as the form is chosen apart from
// the length), so that a run tries many more streams.
constexpr fuzz::FrameSizes frameSizes{.message = 300, .fragment = 200, .stream = 4000};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Choices choices(data, size);
  fuzz::Setup setup = fuzz::readSetup(choices, frameSizes);
  if (setup.bytes.size() > 600000) return 0;

  // Every answer on the way is checked against the one over the whole
  // stream, so one cut reading covers the uncut one too.
  fuzz::Outcome expected = fuzz::model(setup.bytes, setup.maxMessageSize);
  fuzz::Outcome read =
      readStream(setup.bytes, fuzz::cutPoints(setup.bytes.size(), setup.cutSeed), setup.maxMessageSize);
  if (!(read == expected)) {
    report("expected", expected);
    report("read    ", read);
  }
  FUZZ_CHECK(read == expected);
  return 0;
}
