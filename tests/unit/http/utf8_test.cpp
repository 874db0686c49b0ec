#include "http/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace pier::http {
namespace {

TEST(Utf8, FollowsRfc3629) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"bye", true},
      {"\xC3\xA9", true},           // é
      {"\xE2\x82\xAC", true},       // €
      {"\xF0\x9F\x98\x80", true},   // emoji
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xC3\x28", false},          // bad continuation
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},
      {"\xFF", false},
      {"ok\xE2\x82", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(isValidUtf8(text), valid) << text;
}

struct CodePointCase {
  char32_t codePoint;
  std::string bytes;
};

// The first and last code point of each encoded length: where a wrong shift
// or mask shows first.
TEST(Utf8, EncodesAndDecodesEachLengthAtItsEdges) {
  const CodePointCase cases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const CodePointCase& c : cases) {
    const auto shown = static_cast<std::uint32_t>(c.codePoint);
    std::string out = "x";
    appendUtf8(out, c.codePoint);
    EXPECT_EQ(out.substr(1), c.bytes) << std::hex << shown;
    char32_t decoded = 0;
    EXPECT_EQ(decodeUtf8(out, 1, decoded), c.bytes.size()) << std::hex << shown;
    EXPECT_EQ(static_cast<std::uint32_t>(decoded), shown);
  }
  char32_t untouched = 0;
  EXPECT_EQ(decodeUtf8("a\xC0\xAF", 1, untouched), 0u);  // an overlong form starts no sequence
}

}  // namespace
}  // namespace pier::http
