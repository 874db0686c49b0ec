#pragma once
// A sort done in steps of bounded work, so that a caller on an event
// loop can let other work run between them however many items there are:
// first runs of a few thousand items are sorted one per step, then merged
// pairwise, pass after pass, a bounded number of items per step. Equal
// items may end in any order.

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace pier::fileserver {

template <typename T>
class StepwiseSort {
 public:
  static constexpr std::size_t runLength = 4096;
  static constexpr std::size_t mergedPerStep = 32768;

  // Does the next share of sorting items (the same vector on every call,
  // untouched by the caller in between); true once they are in order.
  template <typename Less>
  bool step(std::vector<T>& items, Less less) {
    if (sortedRuns_ < items.size()) {
      sortNextRun(items, less);
    } else if (width_ < items.size()) {
      mergeSome(items, less);
    }
    return sortedRuns_ >= items.size() && width_ >= items.size();
  }

 private:
  template <typename Less>
  void sortNextRun(std::vector<T>& items, Less less) {
    const std::size_t end = std::min(sortedRuns_ + runLength, items.size());
    std::sort(items.begin() + sortedRuns_, items.begin() + end, less);
    sortedRuns_ = end;
  }

  // Merges pairs of neighbouring runs of width_ items from items into the
  // scratch vector; when a pass is through, the two trade places and the
  // runs are twice as wide.
  template <typename Less>
  void mergeSome(std::vector<T>& items, Less less) {
    const std::size_t size = items.size();
    if (merged_ == 0) scratch_.resize(size);
    std::size_t budget = mergedPerStep;
    while (budget > 0 && merged_ < size) {
      if (merged_ == pairStart_) {
        left_ = pairStart_;
        leftEnd_ = right_ = std::min(pairStart_ + width_, size);
        rightEnd_ = std::min(pairStart_ + 2 * width_, size);
        pairStart_ = rightEnd_;
      }
      T* out = scratch_.data() + merged_;
      const T* const outEnd = out + std::min(budget, rightEnd_ - merged_);
      while (out != outEnd && left_ != leftEnd_ && right_ != rightEnd_) {
        *out++ = less(items[right_], items[left_]) ? std::move(items[right_++]) : std::move(items[left_++]);
      }
      // One side is used up (or the budget): the other's items follow as they are.
      while (out != outEnd && left_ != leftEnd_) *out++ = std::move(items[left_++]);
      while (out != outEnd && right_ != rightEnd_) *out++ = std::move(items[right_++]);
      const std::size_t done = static_cast<std::size_t>(out - (scratch_.data() + merged_));
      merged_ += done;
      budget -= done;
    }
    if (merged_ < size) return;
    items.swap(scratch_);
    width_ *= 2;
    merged_ = pairStart_ = 0;
  }

  std::vector<T> scratch_;
  std::size_t sortedRuns_ = 0;  // items[0, sortedRuns_) are sorted in runs of runLength
  std::size_t width_ = runLength;
  std::size_t merged_ = 0;     // items of this pass already in scratch_
  std::size_t pairStart_ = 0;  // where the next pair of runs begins
  std::size_t left_ = 0, leftEnd_ = 0, right_ = 0, rightEnd_ = 0;
};

}  // namespace pier::fileserver
