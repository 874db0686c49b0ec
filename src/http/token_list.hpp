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
// The same over every value of a field.
bool valuesContainToken(const HeaderFields& header, std::string_view name, std::string_view token);

}  // namespace pier::http
