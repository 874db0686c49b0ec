/*
 * Checks the lookup of a text by numeric code in a sorted table, and the compile-time test for
 * that order.
 */
#include "http/code_text.hpp"

#include <gtest/gtest.h>

namespace pier::http {
namespace {

constexpr CodeText rows[] = {{100, "a"}, {200, "b"}, {204, "c"}, {500, "d"}};

TEST(CodeText, FindsEveryRowAndNothingBetweenOrBeyond) {
  // Codes just beside the rows, such as 203 and 205 around 204, catch a search that settles for
  // the nearest row.
  const std::pair<int, std::string_view> cases[] = {
      {100, "a"}, {200, "b"}, {204, "c"}, {500, "d"}, {0, ""},   {99, ""},
      {101, ""},  {203, ""},  {205, ""},  {499, ""},  {501, ""}, {-100, ""},
  };
  for (auto [code, text] : cases) EXPECT_EQ(textForCode(rows, code), text) << code;
  EXPECT_EQ(textForCode({}, 100), "");
}

// Equal neighbours count as unsorted, so a table that passes has no duplicate codes; an empty
// table passes.
TEST(CodeText, SortedMeansStrictlyRisingCodes) {
  constexpr CodeText repeated[] = {{1, "a"}, {1, "b"}};
  constexpr CodeText falling[] = {{2, "a"}, {1, "b"}};
  static_assert(sortedByCode(rows));
  static_assert(sortedByCode({}));
  static_assert(!sortedByCode(repeated));
  static_assert(!sortedByCode(falling));
}

}  // namespace
}  // namespace pier::http
