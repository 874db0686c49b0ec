/*
 * Checks how a WebSocket close code becomes an error text, an error value and a close frame
 * payload, and which codes a peer may send. The text and the accepted set are separate rules: 1012
 * is accepted but has no name in the text, while 1005, 1006 and 1015 have names but are not
 * accepted.
 */
#include "websocket/close_status.hpp"

#include <gtest/gtest.h>

#include "websocket/errors.hpp"

namespace pier::websocket {
namespace {

struct CloseTextCase {
  int code;
  const char* reason;
  const char* text;
};

TEST(CloseStatusError, TextNamesTheCodeAndAddsTheReasonOnlyWhenThereIsOne) {
  // A code without a known name shows its number alone, and an empty reason also drops the colon
  // before it.
  const CloseTextCase cases[] = {
      {1000, "", "websocket: close 1000 (normal)"},
      {1001, "bye", "websocket: close 1001 (going away): bye"},
      {1002, "x", "websocket: close 1002 (protocol error): x"},
      {1003, "", "websocket: close 1003 (unsupported data)"},
      {1004, "", "websocket: close 1004"},
      {1005, "", "websocket: close 1005 (no status)"},
      {1006, "unexpected EOF", "websocket: close 1006 (abnormal closure): unexpected EOF"},
      {1007, "", "websocket: close 1007 (invalid payload data)"},
      {1008, "", "websocket: close 1008 (policy violation)"},
      {1009, "", "websocket: close 1009 (message too big)"},
      {1010, "", "websocket: close 1010 (mandatory extension missing)"},
      {1011, "", "websocket: close 1011 (internal server error)"},
      {1012, "", "websocket: close 1012"},
      {1013, "", "websocket: close 1013"},
      {1015, "", "websocket: close 1015 (TLS handshake error)"},
      {4000, "", "websocket: close 4000"},
      {3000, "über", "websocket: close 3000: über"},
  };
  for (const CloseTextCase& c : cases) {
    CloseStatusError close{c.code, c.reason};
    EXPECT_EQ(close.message(), c.text);
    net::Error error = close.toError();
    EXPECT_EQ(error.message(), c.text);
    // The number stays readable from the error, so a caller need not parse the text.
    EXPECT_EQ(error.code(), c.code);
    EXPECT_FALSE(error.isNetwork());
  }
}

TEST(CloseStatusError, EndOfStreamIsAnAbnormalClosure) {
  EXPECT_EQ(unexpectedEofError().message(), "websocket: close 1006 (abnormal closure): unexpected EOF");
  EXPECT_EQ(unexpectedEofError().code(), 1006);
}

TEST(CloseStatus, AcceptedCodesAreTheDefinedOnesAndTheApplicationRanges) {
  // The pairs sit on both sides of the range edges, such as 2999 and 3000, or 4999 and 5000. Codes
  // 1005, 1006 and 1015 are reserved for local reporting and must not appear in a frame.
  const std::pair<int, bool> cases[] = {
      {0, false},    {999, false}, {1000, true}, {1003, true},  {1004, false},  {1005, false}, {1006, false},
      {1007, true},  {1011, true}, {1012, true}, {1013, true},  {1014, false},  {1015, false}, {1016, false},
      {2999, false}, {3000, true}, {4999, true}, {5000, false}, {65535, false},
  };
  for (auto [code, accepted] : cases) EXPECT_EQ(isAcceptedCloseCode(code), accepted) << code;
}

TEST(CloseStatus, PayloadIsTheBigEndianCodeAndTheReasonExceptFor1005) {
  // 1005 stands for a close without a status, so nothing is written, not even the reason.
  EXPECT_EQ(closePayload(1005, "ignored"), "");
  EXPECT_EQ(closePayload(1000, ""), std::string("\x03\xE8", 2));
  // 4999 is 0x1387, high byte first. The literal is split because a hex escape would otherwise
  // take the letters a and b as further digits.
  EXPECT_EQ(closePayload(4999, "ab"), std::string("\x13\x87"
                                                  "ab",
                                                  4));
  EXPECT_EQ(closePayload(1009, ""), std::string("\x03\xF1", 2));
}

}  // namespace
}  // namespace pier::websocket
