#pragma once
// ASCII case folding, the blanks trimmed around values and the token
// characters of field names and values: the one home of these rules. Only A-Z and a-z fold; every other byte,
// UTF-8 included, compares as itself.

#include <array>
#include <string_view>

namespace pier::http {

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char32_t asciiLower(char32_t c) { return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c; }

bool asciiEqualsIgnoreCase(std::string_view a, std::string_view b);

// Space and tab: what is trimmed from around a request's field values and
// the items of a comma-separated list.
constexpr bool isBlank(char c) { return c == ' ' || c == '\t'; }

constexpr std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Space, tab, carriage return and line feed: what is trimmed from around a
// reply's field values and the pieces of range and precondition fields.
constexpr bool isSpaceOrLineEnd(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

constexpr std::string_view trimSpaceAndLineEnds(std::string_view text) {
  while (!text.empty() && isSpaceOrLineEnd(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpaceOrLineEnd(text.back())) text.remove_suffix(1);
  return text;
}

// A table of the bytes a rule lets through: letters, digits and the
// others given. Inline tables, as request heads are checked byte by byte.
using ByteSet = std::array<bool, 256>;

constexpr ByteSet lettersDigitsAnd(std::string_view others) {
  ByteSet table{};
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
  for (char c : others) table[static_cast<unsigned char>(c)] = true;
  return table;
}

constexpr bool allIn(const ByteSet& set, std::string_view text) {
  for (char c : text) {
    if (!set[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

// Token characters: letters, digits and !#$%&'*+-.^_`|~.
inline constexpr ByteSet tokenCharacters = lettersDigitsAnd("!#$%&'*+-.^_`|~");

constexpr bool isTokenCharacter(unsigned char c) { return tokenCharacters[c]; }

constexpr bool isToken(std::string_view text) { return !text.empty() && allIn(tokenCharacters, text); }

}  // namespace pier::http
