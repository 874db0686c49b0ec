#pragma once
// Small text patterns for tests, where a regular expression would be more
// than the check needs: in a pattern '#' stands for one decimal digit, '%'
// for one or more, '*' for any run of bytes; every other byte for itself.

#include <string>
#include <string_view>

namespace pier::testing {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

inline bool matches(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) return text.empty();
  switch (pattern[0]) {
    case '*':
      for (std::size_t skip = 0; skip <= text.size(); ++skip) {
        if (matches(text.substr(skip), pattern.substr(1))) return true;
      }
      return false;
    case '%': {
      std::size_t digits = 0;
      while (digits < text.size() && isDigit(text[digits])) ++digits;
      return digits > 0 && matches(text.substr(digits), pattern.substr(1));
    }
    case '#':
      return !text.empty() && isDigit(text[0]) && matches(text.substr(1), pattern.substr(1));
    default:
      return !text.empty() && text[0] == pattern[0] && matches(text.substr(1), pattern.substr(1));
  }
}

// The log's time stamp in front of every entry: "2026/12/21 10:15:02 ".
inline constexpr std::string_view stampPattern = "####/##/## ##:##:## ";

inline bool startsWithStamp(std::string_view line) {
  return line.size() >= stampPattern.size() && matches(line.substr(0, stampPattern.size()), stampPattern);
}

// Every line without its time stamp.
inline std::string withoutStamps(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    if (startsWithStamp(line)) line.remove_prefix(stampPattern.size());
    out += line;
    text.remove_prefix(std::min(text.size(), end == std::string_view::npos ? text.size() : end + 1));
  }
  return out;
}

// Replaces the value of every Date field, which changes from second to second.
inline std::string withoutDate(std::string_view reply) {
  std::string out;
  for (;;) {
    std::size_t at = reply.find("Date: ");
    std::size_t end = at == std::string_view::npos ? at : reply.find("\r\n", at);
    if (end == std::string_view::npos) break;
    out += reply.substr(0, at);
    out += "Date: X";
    reply.remove_prefix(end);
  }
  out += reply;
  return out;
}

}  // namespace pier::testing
