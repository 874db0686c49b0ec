#include "fileserver/byte_ranges.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace pier::fileserver {
namespace {

struct RangeCase {
  const char* text;
  std::int64_t size;
  RangeFailure failure;
  std::vector<ByteRange> ranges;
};

class ParseByteRangesTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ParseByteRangesTest, GivesRangesOrFailure) {
  const RangeCase& c = GetParam();
  ParsedRanges parsed = parseByteRanges(c.text, c.size);
  EXPECT_EQ(parsed.failure, c.failure) << c.text;
  EXPECT_EQ(parsed.ranges, c.ranges) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseByteRangesTest,
    ::testing::Values(
        RangeCase{"", 10, RangeFailure::none, {}}, RangeCase{"bytes=", 10, RangeFailure::none, {}},
        RangeCase{"bytes=, ,", 10, RangeFailure::none, {}}, RangeCase{"bytes=0-0", 10, RangeFailure::none, {{0, 1}}},
        RangeCase{"bytes=-3", 10, RangeFailure::none, {{7, 3}}},
        RangeCase{"bytes=-30", 10, RangeFailure::none, {{0, 10}}},
        RangeCase{"bytes=5-", 10, RangeFailure::none, {{5, 5}}},
        RangeCase{"bytes=5-100", 10, RangeFailure::none, {{5, 5}}},
        RangeCase{"bytes=+5-+6", 10, RangeFailure::none, {{5, 2}}},
        RangeCase{"bytes= 1 - 2 ,\t3-4 ", 10, RangeFailure::none, {{1, 2}, {3, 2}}},
        RangeCase{"bytes=0-5,3-8", 10, RangeFailure::none, {{0, 6}, {3, 6}}},
        RangeCase{"bytes=10-,0-1", 10, RangeFailure::none, {{0, 2}}},
        RangeCase{"bytes=10-", 10, RangeFailure::noOverlap, {}}, RangeCase{"bytes=-0", 10, RangeFailure::noOverlap, {}},
        RangeCase{"bytes=0-", 0, RangeFailure::noOverlap, {}}, RangeCase{"bytes=-5", 0, RangeFailure::noOverlap, {}},
        RangeCase{"bytes=abc", 10, RangeFailure::invalid, {}}, RangeCase{"items=0-1", 10, RangeFailure::invalid, {}},
        RangeCase{" bytes=0-1", 10, RangeFailure::invalid, {}}, RangeCase{"Bytes=0-1", 10, RangeFailure::invalid, {}},
        RangeCase{"bytes=5", 10, RangeFailure::invalid, {}}, RangeCase{"bytes=5-3", 10, RangeFailure::invalid, {}},
        RangeCase{"bytes=--3", 10, RangeFailure::invalid, {}}, RangeCase{"bytes=-", 10, RangeFailure::invalid, {}},
        RangeCase{"bytes=+-3", 10, RangeFailure::invalid, {}}, RangeCase{"bytes=1-+", 10, RangeFailure::invalid, {}},
        RangeCase{"bytes=0x1-2", 10, RangeFailure::invalid, {}},
        // Too large for 64 bits is a malformed number, not a huge range.
        RangeCase{"bytes=99999999999999999999-", 10, RangeFailure::invalid, {}},
        RangeCase{"bytes=0-99999999999999999999", 10, RangeFailure::invalid, {}},
        RangeCase{"bytes=0-9223372036854775807", 10, RangeFailure::none, {{0, 10}}},
        // A malformed piece anywhere spoils the whole field.
        RangeCase{"bytes=0-1,x", 10, RangeFailure::invalid, {}}));

TEST(RangesExceedSize, ComparesTheTotalWithTheSize) {
  EXPECT_FALSE(rangesExceedSize(std::vector<ByteRange>{{0, 5}, {5, 5}}, 10));
  EXPECT_TRUE(rangesExceedSize(std::vector<ByteRange>{{0, 6}, {3, 6}}, 10));
  std::vector<ByteRange> many(1000, ByteRange{0, INT64_MAX});
  EXPECT_TRUE(rangesExceedSize(many, INT64_MAX));  // no overflow on the way
}

// The body the writer streams: part heads, range bytes, closing delimiter.
std::string layOut(const MultipartBody& body, std::string_view content) {
  std::string out;
  for (std::size_t i = 0; i < body.ranges().size(); ++i) {
    body.appendPartHead(out, i);
    const ByteRange& r = body.ranges()[i];
    out += content.substr(static_cast<std::size_t>(r.first), static_cast<std::size_t>(r.length));
  }
  body.appendClosing(out);
  return out;
}

TEST(MultipartBody, HasTheExactLayoutAndLength) {
  const std::string boundary(60, 'b');
  MultipartBody body({{0, 2}, {5, 2}}, "text/plain; charset=utf-8", 10, boundary);
  const std::string expected = "--" + boundary +
                               "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                               "01\r\n--" +
                               boundary +
                               "\r\nContent-Range: bytes 5-6/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                               "56\r\n--" +
                               boundary + "--\r\n";
  EXPECT_EQ(layOut(body, "0123456789"), expected);
  EXPECT_EQ(body.length(), 346);
  EXPECT_EQ(static_cast<std::int64_t>(expected.size()), body.length());
}

TEST(MultipartBody, LengthCountsLargeRangesWithoutTheirBytes) {
  const std::int64_t size = std::int64_t{1} << 40;
  MultipartBody body({{0, 1}, {size - 100, 100}}, "application/octet-stream", size, std::string(60, 'c'));
  std::string framing;
  body.appendPartHead(framing, 0);
  body.appendPartHead(framing, 1);
  body.appendClosing(framing);
  EXPECT_EQ(body.length(), static_cast<std::int64_t>(framing.size()) + 101);
}

// Random bytes are drawn for many boundaries at once; over several refills
// every boundary is still new.
TEST(MultipartBody, DrawsAFreshHexBoundaryEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto body = multipartBody({{0, 1}, {2, 1}}, "text/plain", 3);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->boundary().size(), 60u);
    EXPECT_EQ(body->boundary().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(seen.insert(body->boundary()).second) << body->boundary();
  }
}

}  // namespace
}  // namespace pier::fileserver
