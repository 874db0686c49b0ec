#pragma once
// ASCII case folding and the token characters of field names and values:
// the one home of these rules. Only A-Z and a-z fold; every other byte,
// UTF-8 included, compares as itself.

#include <string_view>

namespace pier::http {

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char32_t asciiLower(char32_t c) { return c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c; }

bool asciiEqualsIgnoreCase(std::string_view a, std::string_view b);

// Token characters: letters, digits and !#$%&'*+-.^_`|~.
bool isTokenCharacter(unsigned char c);
bool isToken(std::string_view text);

}  // namespace pier::http
