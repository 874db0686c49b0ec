#pragma once
// Byte ranges: reading a "Range" field against the content size, and the
// layout of a multipart/byteranges body, whose exact length is known before
// a byte of it is sent.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pier::fileserver {

// One satisfiable range: 0 <= first < size, length >= 1, first + length <= size.
struct ByteRange {
  std::int64_t first = 0;
  std::int64_t length = 0;

  std::int64_t last() const { return first + length - 1; }
  bool operator==(const ByteRange&) const = default;
};

enum class RangeFailure {
  none,
  invalid,    // the text is not a byte-range set
  noOverlap,  // well formed, but no range selects a byte of the content
};

inline constexpr std::string_view invalidRangeText = "invalid range";
inline constexpr std::string_view noOverlapText = "invalid range: failed to overlap";

struct ParsedRanges {
  std::vector<ByteRange> ranges;  // in the order of the field, neither sorted nor merged
  RangeFailure failure = RangeFailure::none;
};

ParsedRanges parseByteRanges(std::string_view text, std::int64_t size);

// Whether the ranges together ask for more bytes than the content holds.
bool rangesExceedSize(std::span<const ByteRange> ranges, std::int64_t size);

// A multipart/byteranges body of two or more ranges of one file.
class MultipartBody {
 public:
  MultipartBody(std::vector<ByteRange> ranges, std::string_view contentType, std::int64_t size, std::string boundary);

  const std::string& boundary() const { return boundary_; }
  const std::vector<ByteRange>& ranges() const { return ranges_; }
  // The exact body length, framing included; computed without the file.
  std::int64_t length() const { return length_; }

  // The delimiter and part header that precede the bytes of range index.
  void appendPartHead(std::string& out, std::size_t index) const;
  // The closing delimiter after the last part.
  void appendClosing(std::string& out) const;

 private:
  std::vector<ByteRange> ranges_;
  std::string contentType_;
  std::int64_t size_;
  std::string boundary_;
  std::int64_t length_ = 0;
};

// 60 lower-case hexadecimal digits from 30 cryptographically random bytes;
// nothing when the random source fails.
std::optional<std::string> randomBoundary();

// The body for the ranges with a fresh boundary; nothing when no boundary
// could be drawn.
std::optional<MultipartBody> multipartBody(std::vector<ByteRange> ranges, std::string_view contentType,
                                           std::int64_t size);

}  // namespace pier::fileserver
