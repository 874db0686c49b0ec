/*
 * Checks the parsing of incoming frame headers, the faults it reports and the writing of server
 * headers. A parse takes the bytes buffered so far and the state of the current message, and
 * answers complete, needMore or fault. Tables of good and bad headers are run whole, with extra
 * bytes behind them and cut at every shorter length, since a header can arrive in pieces. The
 * later tests follow a fault to its close payload and error, and compare written headers byte for
 * byte.
 */
#include "websocket/frame_header.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <string>
#include <vector>

#include "support/client_frame.hpp"
#include "websocket/errors.hpp"

namespace pier::websocket {
namespace {

using pier::testing::ClientFrame;
using pier::testing::clientFrameHead;
using pier::testing::LengthForm;

// The largest 8-byte length whose top bit is clear; message lengths are held to this bound as
// well.
constexpr std::int64_t maxCount = std::numeric_limits<std::int64_t>::max();
// Four different bytes, so a key read in the wrong order or from the wrong place does not compare
// equal.
constexpr MaskKey key{1, 2, 3, 4};

// Builds the string from numbers, so zero bytes are kept and no hex escape can run into the next
// character.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// GoogleTest wants parameter names made of letters, digits and underscores: "2-byte length of 126"
// becomes "2_byte_length_of_126". Names that differ in punctuation alone would collide, and names
// within a table must be unique.
std::string testName(const char* text) {
  std::string name;
  for (const char* p = text; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

// A server end between messages.
constexpr FrameReadState betweenMessages{};
// A server end inside a message: the last data frame had no FIN.
constexpr FrameReadState inMessage{.lastFrameFinal = false};

struct SoundCase {
  const char* name;
  std::string bytes;  // exactly the header
  FrameReadState state;
  FrameHeader header;
};

// Makes the header alone, without payload, so a case can declare a length as large as maxCount.
// The frame is a copy, so setting the key here leaves the caller's value as it was.
std::string head(ClientFrame frame, std::uint64_t length) {
  frame.key = key;
  return clientFrameHead(frame, length);
}

// The last number of each expected header is its size: 2 bytes, plus 0, 2 or 8 for the extended
// length, plus 4 for the key when masked, so 6, 8, 14, or 2 unmasked. A length in a longer form
// than it needs is accepted. Limits are inclusive: 4 bytes so far and 6 more pass a limit of 10.
// The ping passes with that limit already used up, because its payload is not part of the message.
const std::vector<SoundCase> soundCases = {
    {"text with FIN", head({.opcode = 1}, 5), betweenMessages, {1, true, true, key, 5, 6}},
    {"binary without FIN opens a message",
     head({.opcode = 2, .fin = false}, 0),
     betweenMessages,
     {2, false, true, key, 0, 6}},
    {"continuation with FIN ends a message", head({.opcode = 0}, 125), inMessage, {0, true, true, key, 125, 6}},
    {"continuation without FIN goes on", head({.opcode = 0, .fin = false}, 1), inMessage, {0, false, true, key, 1, 6}},
    {"ping between fragments", head({.opcode = 9}, 3), inMessage, {9, true, true, key, 3, 6}},
    {"close of 125 bytes", head({.opcode = 8}, 125), betweenMessages, {8, true, true, key, 125, 6}},
    {"empty pong", head({.opcode = 10}, 0), betweenMessages, {10, true, true, key, 0, 6}},
    {"2-byte length of 126", head({.opcode = 2}, 126), betweenMessages, {2, true, true, key, 126, 8}},
    {"2-byte length of 65535", head({.opcode = 2}, 65535), betweenMessages, {2, true, true, key, 65535, 8}},
    {"2-byte length carrying 5",
     head({.opcode = 2, .form = LengthForm::twoBytes}, 5),
     betweenMessages,
     {2, true, true, key, 5, 8}},
    {"8-byte length of 65536", head({.opcode = 1}, 65536), betweenMessages, {1, true, true, key, 65536, 14}},
    {"8-byte length carrying 5",
     head({.opcode = 1, .form = LengthForm::eightBytes}, 5),
     betweenMessages,
     {1, true, true, key, 5, 14}},
    {"8-byte length of the largest count",
     head({.opcode = 2}, maxCount),
     betweenMessages,
     {2, true, true, key, maxCount, 14}},
    {"message up to the largest count",
     head({.opcode = 0}, 5),
     {.lastFrameFinal = false, .messageLengthSoFar = maxCount - 5},
     {0, true, true, key, 5, 6}},
    {"message exactly at its limit",
     head({.opcode = 0}, 6),
     {.lastFrameFinal = false, .messageLengthSoFar = 4, .maxMessageSize = 10},
     {0, true, true, key, 6, 6}},
    {"control frames do not count toward the limit",
     head({.opcode = 9}, 5),
     {.lastFrameFinal = false, .messageLengthSoFar = 10, .maxMessageSize = 10},
     {9, true, true, key, 5, 6}},
    {"unmasked frame at a client end",
     head({.opcode = 1, .masked = false}, 3),
     {.expectMask = false},
     {1, true, false, {}, 3, 2}},
};

class SoundHeaders : public ::testing::TestWithParam<SoundCase> {};

TEST_P(SoundHeaders, AreCompleteOnceTheirLastByteIsThereAndNotBefore) {
  const SoundCase& c = GetParam();
  // Guards the table itself: the cuts below are meaningful only if the bytes are exactly one
  // header.
  ASSERT_EQ(c.bytes.size(), c.header.size);
  // The payload that follows is not the header's business.
  for (const std::string& buffered : {c.bytes, c.bytes + "payload"}) {
    HeaderParse parse = parseFrameHeader(buffered, c.state);
    ASSERT_EQ(parse.status, HeaderParse::Status::complete) << parse.fault.reason;
    EXPECT_EQ(parse.header, c.header);
  }
  for (std::size_t cut = 0; cut < c.bytes.size(); ++cut) {
    HeaderParse parse = parseFrameHeader(std::string_view(c.bytes).substr(0, cut), c.state);
    ASSERT_EQ(parse.status, HeaderParse::Status::needMore) << cut;
    // An answer of needMore with nothing missing would give a reader no reason to read on.
    EXPECT_GT(parse.missing, 0u) << cut;
    // Asking past the end of the header could leave a reader waiting for bytes that never come, as
    // after a frame with an empty payload.
    EXPECT_LE(cut + parse.missing, c.bytes.size()) << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SoundHeaders, ::testing::ValuesIn(soundCases),
                         [](const auto& info) { return testName(info.param.name); });

// The parser asks for the first two bytes, then for the extended length,
// then for the masking key: each check runs as soon as its bytes are there.
TEST(FrameHeaderParse, AsksForEachPartOfTheHeaderInTurn) {
  // Entry n is what is missing once n bytes are there. For length 300, two bytes show that a
  // 2-byte length follows, so 2 are missing; at three bytes 1 is, and at four the 4 key bytes are.
  const std::pair<std::string, std::vector<std::size_t>> cases[] = {
      {head({.opcode = 1}, 5), {2, 1, 4, 3, 2, 1}},
      {head({.opcode = 1}, 300), {2, 1, 2, 1, 4, 3, 2, 1}},
      {head({.opcode = 1}, 70000), {2, 1, 8, 7, 6, 5, 4, 3, 2, 1, 4, 3, 2, 1}},
  };
  for (const auto& [header, missing] : cases) {
    for (std::size_t cut = 0; cut < header.size(); ++cut) {
      HeaderParse parse = parseFrameHeader(std::string_view(header).substr(0, cut), betweenMessages);
      EXPECT_EQ(parse.status, HeaderParse::Status::needMore);
      EXPECT_EQ(parse.missing, missing[cut]) << header.size() << " bytes, cut at " << cut;
    }
  }
}

// The bytes stop where the fault first shows, which lets the test check that it is reported
// neither earlier nor later.
struct FaultCase {
  const char* name;
  std::string bytes;  // exactly the bytes that show the fault
  FrameReadState state;
  FrameFault fault;
};

FrameFault protocol(const char* reason) { return FrameFault::protocol(reason); }

// In the first byte 0x80 is FIN, 0x40, 0x20 and 0x10 are RSV1 to RSV3, and the low four bits the
// opcode; in the second, 0x80 is the mask bit and the rest the length. So 0xD3 is FIN, RSV1, RSV3
// and opcode 3. Reasons found together are joined in a fixed order, with the mask last. The top
// bit of an 8-byte length fails before the key arrives, but the message limits are checked once
// the key is there: 5 bytes so far plus 6 exceed 10.
const std::vector<FaultCase> faultCases = {
    {"continuation while no message", bytes({0x80, 0x80}), betweenMessages, protocol("continuation after FIN")},
    {"text while a message is open", bytes({0x81, 0x80}), inMessage, protocol("data before FIN")},
    {"binary while a message is open", bytes({0x82, 0x80}), inMessage, protocol("data before FIN")},
    {"unmasked text", bytes({0x81, 0x05}), betweenMessages, protocol("bad MASK")},
    {"masked text at a client end", bytes({0x81, 0x85}), {.expectMask = false}, protocol("bad MASK")},
    {"unmasked ping without FIN", bytes({0x09, 0x00}), betweenMessages, protocol("FIN not set on control, bad MASK")},
    {"ping of 126, before its extended length", bytes({0x89, 0xFE}), betweenMessages,
     protocol("len > 125 for control")},
    {"pong of 127 without FIN", bytes({0x0A, 0xFF}), betweenMessages,
     protocol("len > 125 for control, FIN not set on control")},
    {"RSV1 and RSV3 with opcode 3", bytes({0xD3, 0x80}), betweenMessages, protocol("RSV1 set, RSV3 set, bad opcode 3")},
    {"unmasked RSV2 with opcode 11", bytes({0xAB, 0x00}), betweenMessages,
     protocol("RSV2 set, bad opcode 11, bad MASK")},
    {"every bad bit on a control frame", bytes({0x78, 0x7E}), betweenMessages,
     protocol("RSV1 set, RSV2 set, RSV3 set, len > 125 for control, FIN not set on control, bad MASK")},
    {"opcode 7 inside a message", bytes({0x87, 0x80}), inMessage, protocol("bad opcode 7")},
    {"opcode 15", bytes({0x8F, 0x80}), betweenMessages, protocol("bad opcode 15")},
    {"compressed text, before its 8-byte length", bytes({0xC1, 0xFF}), betweenMessages, protocol("RSV1 set")},
    {"RSV1 on a continuation", bytes({0xC0, 0x80}), inMessage, protocol("RSV1 set")},
    {"top bit of the 8-byte length, before the masking key", bytes({0x82, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}),
     betweenMessages, FrameFault::readLimit()},
    {"8-byte length of all ones on a data frame", bytes({0x82, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
     betweenMessages, FrameFault::readLimit()},
    {"declared lengths past the largest count",
     head({.opcode = 0}, maxCount),
     {.lastFrameFinal = false, .messageLengthSoFar = 1},
     FrameFault::readLimit()},
    {"message over its limit", head({.opcode = 1}, 11), {.maxMessageSize = 10}, FrameFault::tooBig()},
    {"continuation over the limit",
     head({.opcode = 0}, 6),
     {.lastFrameFinal = false, .messageLengthSoFar = 5, .maxMessageSize = 10},
     FrameFault::tooBig()},
};

class FaultyHeaders : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultyHeaders, FailAsSoonAsTheirBytesAreThere) {
  const FaultCase& c = GetParam();
  // Whatever follows changes nothing.
  std::string followed = c.bytes;
  // Fourteen bytes are the size of the largest masked header, so a parser that read on past the
  // fault would have enough to finish one.
  followed.append(14, '\x81');
  for (const std::string& buffered : {c.bytes, followed}) {
    HeaderParse parse = parseFrameHeader(buffered, c.state);
    ASSERT_EQ(parse.status, HeaderParse::Status::fault);
    EXPECT_EQ(parse.fault, c.fault);
  }
  for (std::size_t cut = 0; cut < c.bytes.size(); ++cut) {
    HeaderParse parse = parseFrameHeader(std::string_view(c.bytes).substr(0, cut), c.state);
    // One byte less must not be a fault yet, which also proves that the table holds the shortest
    // bytes that show it.
    EXPECT_EQ(parse.status, HeaderParse::Status::needMore) << cut;
    EXPECT_LE(cut + parse.missing, c.bytes.size()) << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FaultyHeaders, ::testing::ValuesIn(faultCases),
                         [](const auto& info) { return testName(info.param.name); });

TEST(FrameFault, SaysWhichCloseFrameGoesOutAndWhatTheReadFailsWith) {
  struct Case {
    FrameFault fault;
    std::string closePayload;  // empty: no close frame
    const char* text;
  };
  // The payload starts with the close code, 0x03EA for 1002 and 0x03F1 for 1009. Those 2 bytes
  // leave 123 of the 125 for the reason, so 200 letters are cut to 123 in the frame. An oversized
  // message and an unusable length give the same error text, but the latter sends no close frame.
  const Case cases[] = {
      {FrameFault::protocol("bad MASK"), bytes({0x03, 0xEA}) + "bad MASK", "websocket: bad MASK"},
      {FrameFault::protocol("bad close code 999"), bytes({0x03, 0xEA}) + "bad close code 999",
       "websocket: bad close code 999"},
      // A control frame carries at most 125 bytes; the error keeps them all.
      {FrameFault::protocol(std::string(200, 'r')), bytes({0x03, 0xEA}) + std::string(123, 'r'),
       "websocket: rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr"
       "rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr"},
      {FrameFault::tooBig(), bytes({0x03, 0xF1}), "websocket: read limit exceeded"},
      {FrameFault::readLimit(), "", "websocket: read limit exceeded"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.fault.sendsClose(), !c.closePayload.empty()) << c.text;
    if (c.fault.sendsClose()) {
      EXPECT_EQ(c.fault.closeFramePayload(), c.closePayload) << c.text;
    }
    net::Error error = c.fault.error();
    EXPECT_EQ(error.message(), c.text);
    // The code stays 0 even when a close frame goes out with 1002 or 1009, so a fault found here
    // is not mistaken for a close status.
    EXPECT_EQ(error.code(), 0);
    // Faults other than protocol ones are recognised as the read limit error, whether or not they
    // send a close.
    EXPECT_EQ(error.is(WsError::readLimit), c.fault.closeCode != 1002) << c.text;
  }
}

struct WrittenHeaderCase {
  int opcode;
  std::uint64_t length;
  std::string header;
};

TEST(FrameHeader, ServerHeadersUseTheShortestForm) {
  // The lengths sit on both sides of each change of form: 125 and 126, then 65535 and 65536.
  // 10000000 is 0x989680, written high byte first into 8 bytes. The first byte has FIN set, and
  // the second has no mask bit because servers send unmasked. Explicit sizes keep the zero bytes,
  // at which a plain literal would end.
  const WrittenHeaderCase cases[] = {
      {1, 0, std::string("\x81\x00", 2)},
      {2, 125, std::string("\x82\x7D", 2)},
      {2, 126, std::string("\x82\x7E\x00\x7E", 4)},
      {2, 65535, std::string("\x82\x7E\xFF\xFF", 4)},
      {2, 65536, std::string("\x82\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
      {1, 10000000, std::string("\x81\x7F\x00\x00\x00\x00\x00\x98\x96\x80", 10)},
      {9, 3, std::string("\x89\x03", 2)},
  };
  for (const WrittenHeaderCase& c : cases) {
    char out[maxFrameHeaderSize] = {};
    std::size_t size = writeServerFrameHeader(c.opcode, c.length, out);
    EXPECT_EQ(std::string(out, size), c.header) << c.length;
    // The size computed in advance has to match what is written, or room set aside from it would
    // not fit the header.
    EXPECT_EQ(serverFrameHeaderSize(c.length), c.header.size());
  }
}

}  // namespace
}  // namespace pier::websocket
