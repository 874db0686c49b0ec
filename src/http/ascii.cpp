#include "http/ascii.hpp"

namespace pier::http {

namespace {

// Every byte's lower case, so that a comparison folds with a lookup a byte.
constexpr std::array<unsigned char, 256> lowerOf = [] {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<unsigned char>(asciiLower(static_cast<char>(c)));
  return table;
}();

}  // namespace

bool asciiEqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerOf[static_cast<unsigned char>(a[i])] != lowerOf[static_cast<unsigned char>(b[i])]) return false;
  }
  return true;
}

}  // namespace pier::http
