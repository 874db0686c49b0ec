// Range fields against a content size: every range given lies inside the
// content, written back out it reads the same again, the size check never
// overflows, and a multipart body's announced length is the length of the
// bytes it lays out.

#include <algorithm>
#include <string>

#include "fileserver/byte_ranges.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace pier;
using fileserver::ByteRange;
using fileserver::RangeFailure;

std::int64_t contentSize(fuzz::Choices& choices) {
  switch (choices.byte() % 4) {
    case 0:
      return static_cast<std::int64_t>(choices.byte());  // 0 to 255: where most edge cases are
    case 1:
      return static_cast<std::int64_t>(choices.number(2));
    case 2:
      return static_cast<std::int64_t>(choices.number(8) & INT64_MAX);
    default:
      return INT64_MAX - static_cast<std::int64_t>(choices.byte());
  }
}

std::string writtenOut(const std::vector<ByteRange>& ranges) {
  std::string text = "bytes=";
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0) text += ",";
    text += std::to_string(ranges[i].first) + "-" + std::to_string(ranges[i].last());
  }
  return text;
}

void checkMultipartLength(const std::vector<ByteRange>& ranges, std::int64_t size) {
  if (ranges.size() < 2 || ranges.size() > 64) return;
  const std::string boundary(60, 'b');
  fileserver::MultipartBody body(ranges, "text/plain; charset=utf-8", size, boundary);
  FUZZ_CHECK(body.ranges() == ranges && body.boundary() == boundary);
  __int128 laidOut = 0;
  std::string text;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    text.clear();
    body.appendPartHead(text, i);
    std::string expectedRange = "Content-Range: bytes " + std::to_string(ranges[i].first) + "-" +
                                std::to_string(ranges[i].last()) + "/" + std::to_string(size) + "\r\n";
    FUZZ_CHECK(text.find("--" + boundary + "\r\n" + expectedRange) == (i == 0 ? 0 : 2));
    laidOut += static_cast<__int128>(text.size()) + ranges[i].length;
  }
  text.clear();
  body.appendClosing(text);
  FUZZ_CHECK(text == "\r\n--" + boundary + "--\r\n");
  laidOut += static_cast<__int128>(text.size());
  FUZZ_CHECK(laidOut == body.length());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Choices choices(data, size);
  const std::int64_t content = contentSize(choices);
  std::string_view text = choices.rest();

  fileserver::ParsedRanges parsed = fileserver::parseByteRanges(text, content);
  if (text.empty()) FUZZ_CHECK(parsed.failure == RangeFailure::none && parsed.ranges.empty());
  if (parsed.failure != RangeFailure::none) {
    FUZZ_CHECK(parsed.ranges.empty());
    return 0;
  }
  if (!text.empty()) FUZZ_CHECK(text.starts_with("bytes="));
  std::size_t pieces = 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), ','));
  FUZZ_CHECK(parsed.ranges.size() <= pieces);

  __int128 total = 0;
  for (const ByteRange& range : parsed.ranges) {
    FUZZ_CHECK(range.first >= 0 && range.first < content);
    FUZZ_CHECK(range.length >= 1 && range.length <= content - range.first);
    total += range.length;
  }
  FUZZ_CHECK(fileserver::rangesExceedSize(parsed.ranges, content) == (total > content));

  if (!parsed.ranges.empty()) {
    fileserver::ParsedRanges again = fileserver::parseByteRanges(writtenOut(parsed.ranges), content);
    FUZZ_CHECK(again.failure == RangeFailure::none && again.ranges == parsed.ranges);
  }
  // Content delivery lays out a multipart body only for ranges that fit the
  // size together, and no file comes near 2^62 bytes.
  if (!fileserver::rangesExceedSize(parsed.ranges, content) && content < (std::int64_t{1} << 62)) {
    checkMultipartLength(parsed.ranges, content);
  }
  return 0;
}
