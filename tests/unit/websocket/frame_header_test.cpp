#include "websocket/frame_header.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pier::websocket {
namespace {

struct HeaderCase {
  const char* name;
  std::uint8_t byte0;
  std::uint8_t byte1;
  bool lastFinalBefore;
  const char* reasons;
  bool lastFinalAfter;
};

// Masked (0x80 in byte 1) unless the case is about the mask.
const HeaderCase headerCases[] = {
    {"text with FIN", 0x81, 0x85, true, "", true},
    {"binary without FIN", 0x02, 0x80, true, "", false},
    {"continuation with FIN ends a message", 0x80, 0x85, false, "", true},
    {"continuation without FIN goes on", 0x00, 0x85, false, "", false},
    {"ping between fragments keeps the message open", 0x89, 0x80, false, "", false},
    {"close of 125 bytes", 0x88, 0xFD, true, "", true},
    {"continuation while no message", 0x80, 0x80, true, "continuation after FIN", true},
    {"text while a message is open", 0x81, 0x80, false, "data before FIN", true},
    {"binary while a message is open", 0x82, 0x80, false, "data before FIN", true},
    {"unmasked text", 0x81, 0x05, true, "bad MASK", true},
    {"unmasked ping without FIN", 0x09, 0x00, true, "FIN not set on control, bad MASK", true},
    {"ping with 126", 0x89, 0xFE, true, "len > 125 for control", true},
    {"pong with 127 without FIN", 0x0A, 0xFF, true, "len > 125 for control, FIN not set on control", true},
    {"RSV1 and RSV3 with opcode 3", 0xD3, 0x80, true, "RSV1 set, RSV3 set, bad opcode 3", true},
    {"unmasked RSV2 with opcode 11", 0xAB, 0x00, true, "RSV2 set, bad opcode 11, bad MASK", true},
    {"every bad bit on a control frame", 0x78, 0x7E, true,
     "RSV1 set, RSV2 set, RSV3 set, len > 125 for control, FIN not set on control, bad MASK", true},
    {"opcode 7", 0x87, 0x80, false, "bad opcode 7", false},
    {"opcode 15 leaves the message state alone", 0x8F, 0x80, true, "bad opcode 15", true},
    {"RSV1 on a valid continuation still updates FIN", 0xC0, 0x80, false, "RSV1 set", true},
};

class FrameHeaderChecks : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(FrameHeaderChecks, GiveTheReasonsInTheirFixedOrder) {
  const HeaderCase& c = GetParam();
  bool lastFrameFinal = c.lastFinalBefore;
  EXPECT_EQ(frameHeaderProblems(FrameStart::parse(c.byte0, c.byte1), true, lastFrameFinal), c.reasons);
  EXPECT_EQ(lastFrameFinal, c.lastFinalAfter);
}

INSTANTIATE_TEST_SUITE_P(Table, FrameHeaderChecks, ::testing::ValuesIn(headerCases), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.name; *p; ++p) name += std::isalnum(*p) ? *p : '_';
  return name;
});

TEST(FrameHeader, ExtendedLengthsAreBigEndianAndAnyValueIsTaken) {
  EXPECT_EQ(extendedLengthSize(125), 0u);
  EXPECT_EQ(extendedLengthSize(126), 2u);
  EXPECT_EQ(extendedLengthSize(127), 8u);
  EXPECT_EQ(decodeExtendedLength(std::string("\x00\x05", 2)), 5u);
  EXPECT_EQ(decodeExtendedLength(std::string("\xFF\xFF", 2)), 65535u);
  EXPECT_EQ(decodeExtendedLength(std::string("\x00\x00\x00\x00\x00\x00\x00\x05", 8)), 5u);
  EXPECT_EQ(decodeExtendedLength(std::string("\x80\x00\x00\x00\x00\x00\x00\x01", 8)), 0x8000000000000001u);
}

struct WrittenHeaderCase {
  int opcode;
  std::uint64_t length;
  std::string header;
};

TEST(FrameHeader, ServerHeadersUseTheShortestForm) {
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
    EXPECT_EQ(serverFrameHeaderSize(c.length), c.header.size());
  }
}

}  // namespace
}  // namespace pier::websocket
