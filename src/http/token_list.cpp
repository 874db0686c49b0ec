/*
 * Looks for a token in comma-separated text in two ways: containsToken passes over elements that
 * do not match, while listsPlainToken gives up at the first malformed one, and
 * valuesListPlainToken applies that strict reading to the values of a field.
 */
#include "http/token_list.hpp"

namespace pier::http {

bool containsToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    if (asciiEqualsIgnoreCase(trimBlanks(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

bool listsPlainToken(std::string_view value, std::string_view wanted) {
  auto skipBlanks = [&](std::size_t at) {
    while (at < value.size() && isBlank(value[at])) ++at;
    return at;
  };
  std::size_t at = 0;
  for (;;) {
    at = skipBlanks(at);
    std::size_t tokenStart = at;
    while (at < value.size() && isTokenCharacter(static_cast<unsigned char>(value[at]))) ++at;
    // An empty element fails here too: in "a,,b" the search for b stops at the second comma.
    if (at == tokenStart) return false;
    std::string_view token = value.substr(tokenStart, at - tokenStart);
    at = skipBlanks(at);
    if (at < value.size() && value[at] != ',') return false;
    if (asciiEqualsIgnoreCase(token, wanted)) return true;
    if (at == value.size()) return false;
    ++at;  // the comma
  }
}

bool valuesListPlainToken(const HeaderFields& header, FieldName name, std::string_view token) {
  bool found = false;
  // Once a value has matched, the short circuit spares the later ones the scan.
  header.forEachValue(name, [&](std::string_view value) { found = found || listsPlainToken(value, token); });
  return found;
}

}  // namespace pier::http
