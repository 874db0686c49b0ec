#pragma once
// Blanks as the range and precondition fields use them: space, tab,
// carriage return and line feed.

#include <string_view>

namespace pier::fileserver {

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

inline std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace pier::fileserver
