#pragma once
// The reason phrases of status codes, as a table.

#include <string_view>

namespace pier::http {

// The reason phrase of a status code, or "" when the table has none.
std::string_view reasonPhrase(int code);

}  // namespace pier::http
