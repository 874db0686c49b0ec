/*
 * Turns the text of a byte-range request into offset and length pairs, and lays out the multipart
 * framing that carries several of them. Parsing clips each range to the content size, and a
 * separate check compares the sum of the lengths with that size. A multipart body then takes the
 * ranges over with a random boundary and computes its full length at construction. Its part heads
 * must be sent in index order, each followed by its range's bytes, with the closing delimiter
 * last.
 */
#include "fileserver/byte_ranges.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <span>

#include "http/ascii.hpp"

namespace pier::fileserver {

namespace {

// Decimal digits with an optional leading "+", fitting a signed 64-bit value.
std::optional<std::int64_t> parseNumber(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // from_chars takes a minus sign itself, so asking for a digit first is what refuses "-5" and
  // "+-5".
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters as in "12x" leave end short of the text, and a value beyond 64 bits sets
  // error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void appendDecimal(std::string& out, std::int64_t value) {
  // The longest 64-bit value takes 20 characters with its sign, so the conversion cannot run out
  // of room.
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

}  // namespace

ParsedRanges parseByteRanges(std::string_view text, std::int64_t size) {
  ParsedRanges result;
  // No text means no ranges and no failure, which differs from a set that selects nothing.
  if (text.empty()) return result;
  constexpr std::string_view prefix = "bytes=";
  if (!text.starts_with(prefix)) return {{}, RangeFailure::invalid};
  text.remove_prefix(prefix.size());

  bool someDidNotOverlap = false;
  for (;;) {
    std::size_t comma = text.find(',');
    std::string_view piece = http::trimSpaceAndLineEnds(text.substr(0, comma));
    // Empty list elements are skipped, so "bytes=0-1,,4-5" gives two ranges.
    if (!piece.empty()) {
      std::size_t dash = piece.find('-');
      if (dash == std::string_view::npos) return {{}, RangeFailure::invalid};
      std::string_view firstHalf = http::trimSpaceAndLineEnds(piece.substr(0, dash));
      std::string_view secondHalf = http::trimSpaceAndLineEnds(piece.substr(dash + 1));
      if (firstHalf.empty()) {
        // A suffix: the last that many bytes.
        if (secondHalf.empty() || secondHalf.front() == '-') return {{}, RangeFailure::invalid};
        auto count = parseNumber(secondHalf);
        if (!count) return {{}, RangeFailure::invalid};
        // A suffix longer than the content means all of it: "-1500" of 1000 bytes gives first 0,
        // length 1000. "-0", or any suffix of empty content, selects nothing.
        std::int64_t length = std::min(*count, size);
        if (length == 0) {
          someDidNotOverlap = true;
        } else {
          result.ranges.push_back({size - length, length});
        }
      } else {
        auto first = parseNumber(firstHalf);
        if (!first) return {{}, RangeFailure::invalid};
        // Past this test size is at least first + 1, so the clipped end below cannot fall before
        // first.
        if (*first >= size) {
          someDidNotOverlap = true;
        } else if (secondHalf.empty()) {
          result.ranges.push_back({*first, size - *first});
        } else {
          auto last = parseNumber(secondHalf);
          if (!last || *last < *first) return {{}, RangeFailure::invalid};
          // The last position is inclusive: "900-2000" of 1000 bytes ends at 999 and has length
          // 100.
          std::int64_t end = std::min(*last, size - 1);
          result.ranges.push_back({*first, end - *first + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // One usable range is enough: "0-9,5000-" of 1000 bytes keeps the first and drops the second
  // without a failure.
  if (result.ranges.empty() && someDidNotOverlap) return {{}, RangeFailure::noOverlap};
  return result;
}

bool rangesExceedSize(std::span<const ByteRange> ranges, std::int64_t size) {
  // Compared as what is left of the size, so a long list of huge ranges
  // cannot overflow the running total.
  std::int64_t left = size;
  for (const ByteRange& range : ranges) {
    // Ranges of 60 and 50 bytes against 100 leave 40 after the first, so the second exceeds it; a
    // sum equal to the size passes.
    if (range.length > left) return true;
    left -= range.length;
  }
  return false;
}

MultipartBody::MultipartBody(std::vector<ByteRange> ranges, std::string_view contentType, std::int64_t size,
                             std::string boundary)
    : ranges_(std::move(ranges)), contentType_(contentType), size_(size), boundary_(std::move(boundary)) {
  // The framing is laid out once into a scratch text and counted, so the
  // length and the bytes later sent come from the same code.
  std::string scratch;
  for (std::size_t i = 0; i < ranges_.size(); ++i) {
    scratch.clear();
    appendPartHead(scratch, i);
    length_ += static_cast<std::int64_t>(scratch.size()) + ranges_[i].length;
  }
  scratch.clear();
  appendClosing(scratch);
  length_ += static_cast<std::int64_t>(scratch.size());
}

void MultipartBody::appendPartHead(std::string& out, std::size_t index) const {
  const ByteRange& range = ranges_[index];
  // This line break ends the bytes of the previous part, so the first part has none.
  if (index > 0) out += "\r\n";
  out += "--";
  out += boundary_;
  out += "\r\nContent-Range: bytes ";
  appendDecimal(out, range.first);
  out += '-';
  appendDecimal(out, range.last());
  out += '/';
  appendDecimal(out, size_);
  out += "\r\nContent-Type: ";
  out += contentType_;
  out += "\r\n\r\n";
}

void MultipartBody::appendClosing(std::string& out) const {
  out += "\r\n--";
  out += boundary_;
  out += "--\r\n";
}

namespace {

constexpr std::size_t boundaryBytes = 30;

// Random bytes for boundaries, drawn from the generator for many boundaries
// at once: each draw costs the generator's locking and its fork check, a
// system call, which a busy loop would otherwise pay on every multipart reply.
struct BoundaryRandomness {
  // The size must stay a multiple of boundaryBytes, because take() refills only when used lands
  // exactly on the end.
  unsigned char bytes[32 * boundaryBytes];
  // Starting as used up makes the first take() fill the buffer.
  std::size_t used = sizeof bytes;

  const unsigned char* take() {
    if (used == sizeof bytes) {
      // On failure used stays at the end, so the next call draws again instead of handing out old
      // bytes.
      if (RAND_bytes(bytes, sizeof bytes) != 1) return nullptr;
      used = 0;
    }
    const unsigned char* next = bytes + used;
    used += boundaryBytes;
    return next;
  }
};

}  // namespace

std::optional<std::string> randomBoundary() {
  // Each thread has its own buffer, so slices are handed out without a lock.
  thread_local BoundaryRandomness randomness;
  const unsigned char* random = randomness.take();
  if (random == nullptr) return std::nullopt;
  static constexpr char digits[] = "0123456789abcdef";
  std::string boundary;
  boundary.reserve(2 * boundaryBytes);
  for (unsigned char byte : std::span(random, boundaryBytes)) {
    // High half first: the byte 0xA7 becomes "a7".
    boundary += digits[byte >> 4];
    boundary += digits[byte & 15];
  }
  return boundary;
}

std::optional<MultipartBody> multipartBody(std::vector<ByteRange> ranges, std::string_view contentType,
                                           std::int64_t size) {
  auto boundary = randomBoundary();
  if (!boundary) return std::nullopt;
  return MultipartBody(std::move(ranges), contentType, size, std::move(*boundary));
}

}  // namespace pier::fileserver
