/*
 * Validates text against a table of lead bytes without computing code points. isValidUtf8 steps
 * over ASCII directly, looks up other bytes with findLead and then checks the bytes that follow;
 * empty text is valid.
 */
#include "websocket/utf8.hpp"

#include <cstdint>

namespace pier::websocket {

namespace {

struct LeadByte {
  std::uint8_t first;
  std::uint8_t last;
  int continuationBytes;
  // Allowed range of the second byte; it rules out overlong forms,
  // surrogates and code points past U+10FFFF.
  std::uint8_t secondLow;
  std::uint8_t secondHigh;
};

// The well-formed sequences of RFC 3629 section 4, by lead byte.
constexpr LeadByte leadBytes[] = {
    {0xC2, 0xDF, 1, 0x80, 0xBF},
    {0xE0, 0xE0, 2, 0xA0, 0xBF},
    {0xE1, 0xEC, 2, 0x80, 0xBF},
    {0xED, 0xED, 2, 0x80, 0x9F},
    {0xEE, 0xEF, 2, 0x80, 0xBF},
    {0xF0, 0xF0, 3, 0x90, 0xBF},
    {0xF1, 0xF3, 3, 0x80, 0xBF},
    {0xF4, 0xF4, 3, 0x80, 0x8F},
};

// Null for 0x80 to 0xC1 and from 0xF5 up, which start no sequence.
const LeadByte* findLead(std::uint8_t byte) {
  for (const LeadByte& lead : leadBytes) {
    if (byte >= lead.first && byte <= lead.last) return &lead;
  }
  return nullptr;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<std::uint8_t>(text[i]);
    if (byte < 0x80) {
      ++i;
      continue;
    }
    const LeadByte* lead = findLead(byte);
    // The bytes left include the lead itself, hence <=: 0xE2 0x82 at the end leaves 2, needs 3 and
    // is refused before any read past the text.
    if (lead == nullptr || text.size() - i <= static_cast<std::size_t>(lead->continuationBytes)) return false;
    auto second = static_cast<std::uint8_t>(text[i + 1]);
    // 0xED 0xA0 fails here, above the 0x9F limit.
    if (second < lead->secondLow || second > lead->secondHigh) return false;
    for (int k = 2; k <= lead->continuationBytes; ++k) {
      auto next = static_cast<std::uint8_t>(text[i + k]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    i += 1 + lead->continuationBytes;
  }
  return true;
}

}  // namespace pier::websocket
