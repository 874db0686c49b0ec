#include "log/terminal_escape.hpp"

#include <algorithm>
#include <cstring>

namespace pier::log {

namespace {

// What the bytes at the start of a text are, by the rules of UTF-8.
struct Sequence {
  enum class Kind { valid, invalid, cutShort } kind;
  std::size_t length = 1;  // of a valid sequence
};

Sequence sequenceAt(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return {Sequence::Kind::valid, 1};
  // The length that the lead byte announces, and the range its first
  // continuation byte must lie in, which excludes overlong forms,
  // surrogates and values past U+10FFFF.
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return {Sequence::Kind::invalid};  // a continuation byte, an overlong lead (C0, C1), F5 to FF
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return {Sequence::Kind::cutShort};
    const auto next = static_cast<unsigned char>(bytes[i]);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf)) return {Sequence::Kind::invalid};
  }
  return {Sequence::Kind::valid, length};
}

bool makesTerminalAct(std::string_view sequence) {
  const auto first = static_cast<unsigned char>(sequence[0]);
  if (sequence.size() == 1) return (first < 0x20 && first != '\n' && first != '\t') || first == 0x7f;
  return sequence.size() == 2 && first == 0xc2 && static_cast<unsigned char>(sequence[1]) <= 0x9f;
}

void appendEscaped(std::string_view bytes, std::string& out) {
  static constexpr char digits[] = "0123456789abcdef";
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    const char escape[] = {'\\', 'x', digits[byte >> 4], digits[byte & 0xf]};
    out.append(escape, sizeof escape);
  }
}

}  // namespace

std::size_t TerminalEscaper::escape(std::string_view bytes, bool atEnd, std::size_t stopFrom, std::string& out) {
  std::size_t at = 0, plainFrom = 0;
  while (at < bytes.size() && at < stopFrom) {
    const Sequence sequence = sequenceAt(bytes.substr(at));
    if (sequence.kind == Sequence::Kind::cutShort && !atEnd) break;
    if (sequence.kind == Sequence::Kind::valid && !makesTerminalAct(bytes.substr(at, sequence.length))) {
      at += sequence.length;
      continue;
    }
    // Printable bytes go out in runs; these bytes escaped.
    out.append(bytes.substr(plainFrom, at - plainFrom));
    const std::size_t escaped = sequence.kind == Sequence::Kind::valid ? sequence.length : 1;
    appendEscaped(bytes.substr(at, escaped), out);
    at += escaped;
    plainFrom = at;
  }
  out.append(bytes.substr(plainFrom, at - plainFrom));
  return at;
}

void TerminalEscaper::feed(std::string_view bytes, std::string& out) {
  if (heldCount_ > 0) {
    // The held start of a sequence, with as many new bytes as can end it,
    // escaped as far as the first sequence that begins in the new bytes.
    char joined[sizeof held_ * 2];
    const std::size_t added = std::min(bytes.size(), sizeof held_);
    std::memcpy(joined, held_, heldCount_);
    std::memcpy(joined + heldCount_, bytes.data(), added);
    const std::string_view both(joined, heldCount_ + added);
    const std::size_t taken = escape(both, false, heldCount_, out);
    if (taken < heldCount_) {
      // Still cut short, so every new byte belongs to it: all is held.
      heldCount_ = both.size() - taken;
      std::memcpy(held_, both.data() + taken, heldCount_);
      return;
    }
    bytes.remove_prefix(taken - heldCount_);
  }
  const std::size_t taken = escape(bytes, false, bytes.size(), out);
  heldCount_ = bytes.size() - taken;
  std::memcpy(held_, bytes.data() + taken, heldCount_);
}

void TerminalEscaper::finish(std::string& out) {
  escape(std::string_view(held_, heldCount_), true, heldCount_, out);
  heldCount_ = 0;
}
std::string escapeForTerminal(std::string_view bytes) {
  std::string out;
  TerminalEscaper escaper;
  escaper.feed(bytes, out);
  escaper.finish(out);
  return out;
}

}  // namespace pier::log
