#pragma once
// Comma-separated token lists in field values ("keep-alive, Upgrade"), the
// one reading of them for the request parser, the reply framing and the
// connection service.

#include <string_view>

#include "http/header_fields.hpp"

namespace pier::http {

// True when the comma-separated list holds the token (case-insensitive,
// blanks around the elements ignored).
bool containsToken(std::string_view list, std::string_view token);

// The stricter reading the WebSocket handshake gives its lists: elements are
// plain tokens separated by commas (blanks around them allowed), and the
// first element that is anything else (a parameter, a slash, a quoted
// string) ends the examination of that value, the element not counting.
bool listsPlainToken(std::string_view value, std::string_view token);
bool valuesListPlainToken(const HeaderFields& header, FieldName name, std::string_view token);

}  // namespace pier::http
