#pragma once
// Texts found by a numeric code, such as a status code's reason phrase or a
// close code's name: a table of rows sorted by code, searched by halves.

#include <algorithm>
#include <span>
#include <string_view>

namespace pier::http {

struct CodeText {
  int code;
  std::string_view text;
};

// Whether each row's code is greater than the one before: what the search needs.
constexpr bool sortedByCode(std::span<const CodeText> rows) {
  return std::adjacent_find(rows.begin(), rows.end(),
                            [](const CodeText& a, const CodeText& b) { return a.code >= b.code; }) == rows.end();
}

// The text of the code's row, or "" when the table has none.
constexpr std::string_view textForCode(std::span<const CodeText> rows, int code) {
  auto row = std::lower_bound(rows.begin(), rows.end(), code, [](const CodeText& r, int c) { return r.code < c; });
  if (row == rows.end() || row->code != code) return {};
  return row->text;
}

}  // namespace pier::http
