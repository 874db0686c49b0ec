#pragma once
// UTF-8 as RFC 3629 defines it (no overlong forms, no surrogates, nothing
// past U+10FFFF): the one reading of it for content types, the handshake's
// comparisons and WebSocket close reasons.

#include <cstddef>
#include <string>
#include <string_view>

namespace pier::http {

// The length of the well-formed sequence that starts at text[at] (1 for
// ASCII), with its code point; 0 when none starts there.
std::size_t decodeUtf8(std::string_view text, std::size_t at, char32_t& codePoint);
bool isValidUtf8(std::string_view text);
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace pier::http
