/*
 * Checks HTTP dates in both directions, as seconds since 1970. Parsing is driven by a table that
 * covers the three accepted forms and many slightly wrong texts. Formatting has a single output
 * form, tested at the edges of its range.
 */
#include "http/http_date.hpp"

#include <gtest/gtest.h>

namespace pier::http {
namespace {

constexpr std::int64_t nov6_1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

// nullopt stands for a refused text. It has to be distinct from any number, since 0 and -1 are
// valid results.
struct DateCase {
  const char* text;
  std::optional<std::int64_t> seconds;
};

class ParseHttpDateTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(ParseHttpDateTest, ReadsTheThreeForms) {
  EXPECT_EQ(parseHttpDate(GetParam().text), GetParam().seconds) << GetParam().text;
}

// The forms differ in strictness: the dashed one accepts UTC as its zone, while the one with a
// four-digit year insists on GMT. In the form without a zone the day takes two columns, so "Nov
// 6" and "Nov 06" pass but "Nov 6" does not. 29 February exists in 2000 but not in 1900, because a
// century is a leap year only when divisible by 400.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseHttpDateTest,
    ::testing::Values(
        DateCase{"Sun, 06 Nov 1994 08:49:37 GMT", nov6_1994}, DateCase{"Sunday, 06-Nov-94 08:49:37 GMT", nov6_1994},
        DateCase{"Sun Nov  6 08:49:37 1994", nov6_1994}, DateCase{"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        DateCase{"Wed, 31 Dec 1969 23:59:59 GMT", -1}, DateCase{"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
        DateCase{"Sun Nov 16 08:49:37 1994", nov6_1994 + 10 * 86400},
        // Two-digit years: 69..99 are the 1900s, 00..68 the 2000s.
        DateCase{"Monday, 01-Jan-69 00:00:00 GMT", -31536000}, DateCase{"Sunday, 01-Jan-68 00:00:00 GMT", 3092601600},
        DateCase{"Saturday, 01-Jan-00 00:00:00 GMT", 946684800}, DateCase{"Sunday, 06-Nov-94 08:49:37 UTC", nov6_1994},
        // The day name is not checked against the date.
        DateCase{"Mon, 06 Nov 1994 08:49:37 GMT", nov6_1994}, DateCase{"", std::nullopt},
        DateCase{"yesterday", std::nullopt}, DateCase{"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        DateCase{"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
        DateCase{"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt}, DateCase{"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
        DateCase{"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
        DateCase{"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
        DateCase{"Sun, 29 Feb 1900 08:49:37 GMT", std::nullopt},
        DateCase{"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        DateCase{"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
        DateCase{"Sun, 06 Nov 1994 08:49:37.5 GMT", std::nullopt},
        DateCase{"Sun, 06-Nov-94 08:49:37 GMT", std::nullopt},
        DateCase{"Sunday, 06-Nov-1994 08:49:37 GMT", std::nullopt}, DateCase{"Sun Nov 6 08:49:37 1994", std::nullopt},
        DateCase{"Sun Nov 06 08:49:37 1994", nov6_1994}));

TEST(HttpDate, PreferredForm) {
  EXPECT_EQ(formatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(formatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(formatHttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  // Times before 1970 need division that rounds down: -1 is second 86399 of day -1, where
  // truncation would give day 0.
  EXPECT_EQ(formatHttpDate(-1), "Wed, 31 Dec 1969 23:59:59 GMT");
  EXPECT_EQ(formatHttpDate(253402300799), "Fri, 31 Dec 9999 23:59:59 GMT");
  // One second past the end of 9999 the year grows to five digits, while the year 999 below is
  // padded to four.
  EXPECT_EQ(formatHttpDate(253402300800), "Sat, 01 Jan 10000 00:00:00 GMT");
  EXPECT_EQ(formatHttpDate(-30636384833), "Mon, 04 Mar 0999 05:06:07 GMT");
}

}  // namespace
}  // namespace pier::http
