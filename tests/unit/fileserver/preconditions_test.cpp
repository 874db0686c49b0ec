/*
 * Checks how the conditional fields of a request lead to one of three verdicts: proceed, not
 * modified or precondition failed, and whether a requested range survives. The table runs
 * evaluatePreconditions as a whole, including which field wins when several are present. The later
 * tests take its building blocks one at a time: the scanner that cuts one entity tag off a list,
 * the strong and weak comparisons, and the conditions that use them.
 */
#include "fileserver/preconditions.hpp"

#include <gtest/gtest.h>

namespace pier::fileserver {
namespace {

// a.txt's time: Sun, 06 Nov 1994 08:49:37 GMT plus half a second.
constexpr FileTime modified{784111777, 500000000};
// HTTP dates have whole seconds, while the file's time lies half a second past this one. The
// fraction has to be dropped before comparing, or a client sending back the very date it was given
// would look out of date.
constexpr const char* sameSecond = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr const char* secondBefore = "Sun, 06 Nov 1994 08:49:36 GMT";
constexpr const char* secondAfter = "Sun, 06 Nov 1994 08:49:38 GMT";

using V = PreconditionVerdict;

struct PreconditionCase {
  const char* title;
  ConditionalFields fields;
  V verdict;
  // Compared only when the verdict is proceed, so a value in any other row would have no effect.
  const char* rangeKept = "";
  // Rows that give no time use the one above. The others pass the epoch, which If-Modified-Since
  // and If-Unmodified-Since treat as no time at all.
  FileTime time = modified;
};

class EvaluatePreconditionsTest : public ::testing::TestWithParam<PreconditionCase> {};

TEST_P(EvaluatePreconditionsTest, AnswersAsTheFieldsSay) {
  const PreconditionCase& c = GetParam();
  PreconditionResult result = evaluatePreconditions(c.fields, c.time, "");
  EXPECT_EQ(result.verdict, c.verdict) << c.title;
  if (c.verdict == V::proceed) {
    EXPECT_EQ(result.rangeText, c.rangeKept) << c.title;
  }
}

ConditionalFields get() {
  ConditionalFields fields;
  fields.method = "GET";
  return fields;
}
// Works on a copy and returns it, so calls can be nested to set several fields on one request. The
// field keeps only a view of value, which must therefore outlive the test; the string literals
// used here do.
ConditionalFields with(ConditionalFields f, std::string_view ConditionalFields::*field, const char* value) {
  f.*field = value;
  return f;
}
using F = ConditionalFields;

// If-Match is settled before If-None-Match, so when both would stop the request the answer is a
// 412, not a 304. Each of them also hides its date counterpart: with If-Match "*" an
// If-Unmodified-Since that would fail is not looked at. A date that cannot be parsed is ignored,
// except in If-Range, where it drops the range and the whole file is sent. If-Range also takes the
// epoch as an ordinary time, unlike the other two dates.
INSTANTIATE_TEST_SUITE_P(
    Table, EvaluatePreconditionsTest,
    ::testing::Values(
        PreconditionCase{"no fields", get(), V::proceed},
        PreconditionCase{"IMS same second", with(get(), &F::ifModifiedSince, sameSecond), V::notModified},
        PreconditionCase{"IMS later date", with(get(), &F::ifModifiedSince, secondAfter), V::notModified},
        PreconditionCase{"IMS earlier", with(get(), &F::ifModifiedSince, secondBefore), V::proceed},
        PreconditionCase{"IMS unparsable", with(get(), &F::ifModifiedSince, "yesterday"), V::proceed},
        PreconditionCase{"IMS on POST ignored", with(with(get(), &F::method, "POST"), &F::ifModifiedSince, sameSecond),
                         V::proceed},
        PreconditionCase{"IMS HEAD", with(with(get(), &F::method, "HEAD"), &F::ifModifiedSince, sameSecond),
                         V::notModified},
        PreconditionCase{"IMS at epoch ignored", with(get(), &F::ifModifiedSince, sameSecond), V::proceed, "",
                         FileTime{0, 0}},
        PreconditionCase{"INM star GET", with(get(), &F::ifNoneMatch, "*"), V::notModified},
        PreconditionCase{"INM star HEAD", with(with(get(), &F::method, "HEAD"), &F::ifNoneMatch, "*"), V::notModified},
        PreconditionCase{"INM star POST", with(with(get(), &F::method, "POST"), &F::ifNoneMatch, "*"),
                         V::preconditionFailed},
        PreconditionCase{"INM tags hold and hide IMS",
                         with(with(get(), &F::ifNoneMatch, "\"a\", W/\"b\""), &F::ifModifiedSince, sameSecond),
                         V::proceed},
        PreconditionCase{"INM tags then star", with(get(), &F::ifNoneMatch, "\"a\", *"), V::notModified},
        PreconditionCase{"INM malformed holds", with(get(), &F::ifNoneMatch, "junk"), V::proceed},
        PreconditionCase{"IM star", with(get(), &F::ifMatch, "*"), V::proceed},
        PreconditionCase{"IM tag", with(get(), &F::ifMatch, "\"abc\""), V::preconditionFailed},
        PreconditionCase{"IM tag then star", with(get(), &F::ifMatch, "\"abc\", *"), V::proceed},
        PreconditionCase{"IM malformed", with(get(), &F::ifMatch, "abc"), V::preconditionFailed},
        PreconditionCase{"IM only commas", with(get(), &F::ifMatch, " , ,"), V::preconditionFailed},
        PreconditionCase{"IM wins over IUS", with(with(get(), &F::ifMatch, "*"), &F::ifUnmodifiedSince, secondBefore),
                         V::proceed},
        PreconditionCase{"IUS earlier", with(get(), &F::ifUnmodifiedSince, secondBefore), V::preconditionFailed},
        PreconditionCase{"IUS same second", with(get(), &F::ifUnmodifiedSince, sameSecond), V::proceed},
        PreconditionCase{"IUS unparsable", with(get(), &F::ifUnmodifiedSince, "soon"), V::proceed},
        PreconditionCase{"IUS at epoch ignored", with(get(), &F::ifUnmodifiedSince, secondBefore), V::proceed, "",
                         FileTime{0, 0}},
        PreconditionCase{"412 before 304", with(with(get(), &F::ifMatch, "\"x\""), &F::ifNoneMatch, "*"),
                         V::preconditionFailed},
        PreconditionCase{"range kept", with(get(), &F::range, "bytes=0-1"), V::proceed, "bytes=0-1"},
        PreconditionCase{"If-Range tag drops range", with(with(get(), &F::range, "bytes=0-1"), &F::ifRange, "\"tag\""),
                         V::proceed, ""},
        PreconditionCase{"If-Range weak tag drops range",
                         with(with(get(), &F::range, "bytes=0-1"), &F::ifRange, "W/\"tag\""), V::proceed, ""},
        PreconditionCase{"If-Range same second keeps range",
                         with(with(get(), &F::range, "bytes=0-1"), &F::ifRange, sameSecond), V::proceed, "bytes=0-1"},
        PreconditionCase{"If-Range other date drops range",
                         with(with(get(), &F::range, "bytes=0-1"), &F::ifRange, secondAfter), V::proceed, ""},
        PreconditionCase{"If-Range garbage drops range",
                         with(with(get(), &F::range, "bytes=0-1"), &F::ifRange, "garbage"), V::proceed, ""},
        PreconditionCase{"If-Range at the epoch is a plain time",
                         with(with(get(), &F::range, "bytes=0-1"), &F::ifRange, "Thu, 01 Jan 1970 00:00:00 GMT"),
                         V::proceed, "bytes=0-1", FileTime{0, 0}},
        PreconditionCase{"If-Range not evaluated for POST",
                         with(with(with(get(), &F::method, "POST"), &F::range, "bytes=0-1"), &F::ifRange, "\"t\""),
                         V::proceed, "bytes=0-1"}));

// Both tag and rest are empty when the text does not begin with a well-formed tag, so a caller
// going through a list knows to stop there.
struct TagScanCase {
  const char* text;
  const char* tag;
  const char* rest;
};

class ScanEntityTagTest : public ::testing::TestWithParam<TagScanCase> {};

TEST_P(ScanEntityTagTest, FindsTheLeadingTag) {
  EntityTagScan scan = scanEntityTag(GetParam().text);
  EXPECT_EQ(scan.tag, GetParam().tag) << GetParam().text;
  EXPECT_EQ(scan.rest, GetParam().rest) << GetParam().text;
}

// Leading spaces are skipped and the W/ stays part of the tag. The rest begins right after the
// closing quote, so "  W/"a" , "b"" leaves the space and the comma for the caller to pass over. A
// space between the quotes or a missing closing quote spoils the tag, while bytes of 128 and up
// are accepted.
INSTANTIATE_TEST_SUITE_P(Cases, ScanEntityTagTest,
                         ::testing::Values(TagScanCase{"\"abc\"", "\"abc\"", ""},
                                           TagScanCase{"  W/\"a\" , \"b\"", "W/\"a\"", " , \"b\""},
                                           TagScanCase{"\"\"", "\"\"", ""}, TagScanCase{"\"", "", ""},
                                           TagScanCase{"\"a b\"", "", ""}, TagScanCase{"\"open", "", ""},
                                           TagScanCase{"abc", "", ""}, TagScanCase{"W/", "", ""},
                                           TagScanCase{"\"caf\xC3\xA9\"x", "\"caf\xC3\xA9\"", "x"}));

TEST(EntityTagComparison, StrongNeedsEqualStrongTagsWeakIgnoresW) {
  EXPECT_TRUE(strongEntityTagMatch("\"a\"", "\"a\""));
  // Two weak tags never match strongly, even when they are the same text.
  EXPECT_FALSE(strongEntityTagMatch("W/\"a\"", "W/\"a\""));
  EXPECT_FALSE(strongEntityTagMatch("", ""));
  // The weak comparison leaves out the W/ and looks only at the quoted part, so a weak and a
  // strong tag can match.
  EXPECT_TRUE(weakEntityTagMatch("W/\"a\"", "\"a\""));
  EXPECT_FALSE(weakEntityTagMatch("\"a\"", "\"b\""));
}

TEST(EntityTagComparison, AReplyTagIsHonouredWhenPresent) {
  const FileTime t = modified;
  // The first tag in the list differs, so the scan has to go on past the comma to find "v1".
  EXPECT_EQ(ifMatchCondition("\"x\", \"v1\"", "\"v1\""), ConditionOutcome::holds);
  // If-None-Match compares weakly, so W/"v1" matches "v1", and a match means that the condition
  // fails.
  EXPECT_EQ(ifNoneMatchCondition("W/\"v1\"", "\"v1\""), ConditionOutcome::fails);
  // With a tag in If-Range the comparison is between tags; the file's time plays no part in the
  // outcome.
  EXPECT_EQ(ifRangeCondition("GET", "\"v1\"", t, "\"v1\""), ConditionOutcome::holds);
}

}  // namespace
}  // namespace pier::fileserver
