/*
 * Checks how the payload of a close frame is split into a status code and a reason, or turned into
 * a protocol fault. A single table holds sound and faulty payloads, and the loop checks either the
 * reason or the fault depending on which the case expects.
 */
#include "websocket/received_close.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pier::websocket {
namespace {

// Puts the high byte first, as on the wire: 1000 is 0x03E8 and becomes 03 E8.
std::string codeBytes(int code) { return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)}; }

struct CloseCase {
  std::string payload;
  int code;
  std::string reason;
  std::string fault;  // the protocol error's reason; empty when the close is sound
};

std::vector<CloseCase> closeCases() {
  std::vector<CloseCase> cases = {
      {"", 1005, "", ""},
      // One byte cannot hold a code: read as none, and no fault.
      {"\x03", 1005, "", ""},
      {codeBytes(1000) + "bye", 1000, "bye", ""},
      {codeBytes(1001) + "\xC3\xA9t\xC3\xA9", 1001, "\xC3\xA9t\xC3\xA9", ""},
      {codeBytes(4000), 4000, "", ""},
      {codeBytes(1012) + std::string(123, 'r'), 1012, std::string(123, 'r'), ""},
      {codeBytes(1000) + "\xC3\x28", 1000, "", "invalid utf8 payload in close frame"},
      {codeBytes(1000) + "\xED\xA0\x80", 1000, "", "invalid utf8 payload in close frame"},
      // The code is looked at before the reason.
      {codeBytes(1005) + "\xC3\x28", 1005, "", "bad close code 1005"},
  };
  // 65535 arrives as two 0xFF bytes, which give the right number only when read as unsigned.
  for (int code : {0, 999, 1004, 1005, 1006, 1014, 1015, 1016, 2999, 5000, 65535}) {
    cases.push_back({codeBytes(code), code, "", "bad close code " + std::to_string(code)});
  }
  return cases;
}

TEST(ReceivedClose, GivesTheCodeAndReasonOrTheProtocolError) {
  for (const CloseCase& c : closeCases()) {
    ReceivedClose close = parseClosePayload(c.payload);
    EXPECT_EQ(close.statusCode, c.code) << c.code;
    if (c.fault.empty()) {
      // The streamed text is evaluated only on failure, when fault does hold a value.
      EXPECT_FALSE(close.fault) << c.code << ": " << close.fault->reason;
      EXPECT_EQ(close.reason, c.reason) << c.code;
    } else {
      ASSERT_TRUE(close.fault) << c.code;
      EXPECT_EQ(*close.fault, FrameFault::protocol(c.fault));
      EXPECT_EQ(close.fault->error().message(), "websocket: " + c.fault);
    }
  }
}

}  // namespace
}  // namespace pier::websocket
