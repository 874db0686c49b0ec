#include "log/terminal_escape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pier::log {
namespace {

using namespace std::string_literals;

struct Case {
  std::string in;
  std::string out;
} cases[] = {
    // Printable text, line feeds and tabs are left alone.
    {"Serving file: /docs/a b.txt\n", "Serving file: /docs/a b.txt\n"},
    {"one\n\ttwo\n", "one\n\ttwo\n"},
    {"", ""},
    {"a \\x1b is only text", "a \\x1b is only text"},
    // C0 controls, carriage return and backspace included, and DEL.
    {"hi\x1b]0;title\x07\x1b[31mRED\x1b[0m\n", "hi\\x1b]0;title\\x07\\x1b[31mRED\\x1b[0m\n"},
    {"\x1b[1A\x1b[2K", "\\x1b[1A\\x1b[2K"},
    {"over\rwrite\b\b", "over\\x0dwrite\\x08\\x08"},
    {"\0\x01\x1f\x7f"s, "\\x00\\x01\\x1f\\x7f"},
    // C1 controls as UTF-8; the character after them is printable.
    {"\xc2\x80 \xc2\x9b 2J \xc2\x9f \xc2\xa0", "\\xc2\\x80 \\xc2\\x9b 2J \\xc2\\x9f \xc2\xa0"},
    // Valid UTF-8 of every length stays.
    {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf \xc2\xb5s",
     "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf \xc2\xb5s"},
    // Bytes outside valid UTF-8, each escaped on its own.
    {"\x9b\x32J", "\\x9b2J"},  // CSI 2J: clear the screen
    {"\xff\xfe\xf5\x80", "\\xff\\xfe\\xf5\\x80"},
    {"\xc0\xaf \xc1\xbf \xe0\x80\xaf \xf0\x8f\xbf\xbf", "\\xc0\\xaf \\xc1\\xbf \\xe0\\x80\\xaf \\xf0\\x8f\\xbf\\xbf"},
    {"\xed\xa0\x80 \xf4\x90\x80\x80", "\\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80"},
    {"\xe2\x82-\xf0\x9f\x98\n", "\\xe2\\x82-\\xf0\\x9f\\x98\n"},
    {"end cut short \xe2\x82", "end cut short \\xe2\\x82"},
    {"\xc3\x1b", "\\xc3\\x1b"},
};

TEST(TerminalEscape, Table) {
  for (const Case& c : cases) EXPECT_EQ(escapeForTerminal(c.in), c.out) << c.in;
}

// An entry goes out in parts (its pieces, slices of a large payload): cut
// anywhere, even inside a sequence, it escapes as it does whole.
TEST(TerminalEscape, PartsEscapeAsTheWhole) {
  std::string all;
  for (const Case& c : cases) all += c.in;
  const std::string whole = escapeForTerminal(all);
  for (std::size_t first = 0; first <= all.size(); ++first) {
    for (std::size_t second : {first, first + 1, first + 2, first + 3}) {
      if (second > all.size()) continue;
      std::string out;
      TerminalEscaper escaper;
      escaper.feed(std::string_view(all).substr(0, first), out);
      escaper.feed(std::string_view(all).substr(first, second - first), out);
      escaper.feed(std::string_view(all).substr(second), out);
      escaper.finish(out);
      ASSERT_EQ(out, whole) << "cut at " << first << " and " << second;
    }
  }
  // One byte at a time.
  std::string out;
  TerminalEscaper escaper;
  for (char c : all) escaper.feed(std::string_view(&c, 1), out);
  escaper.finish(out);
  EXPECT_EQ(out, whole);
}

}  // namespace
}  // namespace pier::log
