// The sort in steps against std::sort, across the sizes where its runs and
// merge passes begin and end.

#include "fileserver/stepwise_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>

namespace pier::fileserver {
namespace {

TEST(StepwiseSort, SortsLikeStdSortInBoundedSteps) {
  constexpr std::size_t run = StepwiseSort<std::uint32_t>::runLength;
  std::mt19937 random(7);
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2}, run - 1, run, run + 1, 2 * run, 3 * run + 5,
                           5 * run - 1, std::size_t{100000}}) {
    // Few distinct values, so that the merges meet many equal items.
    std::vector<std::uint32_t> items(size);
    for (std::uint32_t& item : items) item = random() % 1000;
    std::vector<std::uint32_t> expected = items;
    std::sort(expected.begin(), expected.end());

    StepwiseSort<std::uint32_t> sorting;
    std::size_t steps = 1;
    while (!sorting.step(items, std::less<>())) ++steps;
    EXPECT_EQ(items, expected) << size;
    // Each step sorts one run or merges a bounded number of items.
    std::size_t passes = 0;
    for (std::size_t width = run; width < size; width *= 2) ++passes;
    const std::size_t runs = (size + run - 1) / run;
    const std::size_t mergeSteps =
        passes * ((size + StepwiseSort<std::uint32_t>::mergedPerStep - 1) / StepwiseSort<std::uint32_t>::mergedPerStep);
    EXPECT_GE(steps, runs) << size;
    EXPECT_LE(steps, std::max<std::size_t>(1, runs + mergeSteps)) << size;
  }
}

}  // namespace
}  // namespace pier::fileserver
