/*
 * Validates, decodes and encodes UTF-8. Validation and decoding both take the length of a
 * multi-byte sequence from one table-driven check, so they accept the same bytes; ASCII bypasses
 * it.
 */
#include "http/utf8.hpp"

#include <cstdint>

namespace pier::http {

namespace {

struct LeadByte {
  std::uint8_t first;
  std::uint8_t last;
  std::size_t continuationBytes;
  // Allowed range of the second byte; it rules out overlong forms,
  // surrogates and code points past U+10FFFF.
  std::uint8_t secondLow;
  std::uint8_t secondHigh;
};

// The well-formed sequences of RFC 3629 section 4, by lead byte.
constexpr LeadByte leadBytes[] = {
    {0xC2, 0xDF, 1, 0x80, 0xBF}, {0xE0, 0xE0, 2, 0xA0, 0xBF}, {0xE1, 0xEC, 2, 0x80, 0xBF}, {0xED, 0xED, 2, 0x80, 0x9F},
    {0xEE, 0xEF, 2, 0x80, 0xBF}, {0xF0, 0xF0, 3, 0x90, 0xBF}, {0xF1, 0xF3, 3, 0x80, 0xBF}, {0xF4, 0xF4, 3, 0x80, 0x8F},
};

const LeadByte* findLead(std::uint8_t byte) {
  for (const LeadByte& lead : leadBytes) {
    if (byte >= lead.first && byte <= lead.last) return &lead;
  }
  return nullptr;
}

// The length of the well-formed multi-byte sequence at text[at], 0 if none.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
  const LeadByte* lead = findLead(static_cast<std::uint8_t>(text[at]));
  // The lead byte itself counts in the remaining size, hence "<=": a three-byte lead with only two
  // bytes left is refused, which keeps the reads below in bounds.
  if (lead == nullptr || text.size() - at <= lead->continuationBytes) return 0;
  auto second = static_cast<std::uint8_t>(text[at + 1]);
  if (second < lead->secondLow || second > lead->secondHigh) return 0;
  for (std::size_t k = 2; k <= lead->continuationBytes; ++k) {
    auto next = static_cast<std::uint8_t>(text[at + k]);
    if (next < 0x80 || next > 0xBF) return 0;
  }
  return 1 + lead->continuationBytes;
}

}  // namespace

// Needs at < text.size(). On a return of 0, codePoint is left untouched.
std::size_t decodeUtf8(std::string_view text, std::size_t at, char32_t& codePoint) {
  auto lead = static_cast<std::uint8_t>(text[at]);
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  std::size_t length = sequenceLength(text, at);
  if (length == 0) return 0;
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for length 2, 3 or 4. E2
  // 82 AC gives 0x2, then 0x82, then 0x20AC.
  char32_t value = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<std::uint8_t>(text[at + k]) & 0x3F);
  codePoint = value;
  return length;
}

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<std::uint8_t>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = sequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// Picks the shortest form by range alone: 0x20AC falls below 0x10000 and becomes E2 82 AC.
// Surrogates and values past U+10FFFF are not checked, so the caller must rule them out.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace pier::http
