#include "log/writer_flags.hpp"

#include <cstddef>

namespace pier::log {

namespace {

struct alignas(64) WriterFlag {
  std::atomic<bool> set = false;
  std::atomic<bool> owned = false;
};

// pier runs one thread per event loop, one loop per CPU, and the main one:
// past 255 CPUs the threads left without a flag take the turn for every
// entry, as all of them did before there were flags.
constexpr std::size_t flagCount = 256;
WriterFlag flags[flagCount];
// Flags at and past this one were never owned, so they are never set.
std::atomic<std::size_t> flagsEverOwned = 0;

WriterFlag* claimFlag() {
  for (std::size_t i = 0; i < flagCount; ++i) {
    bool owned = false;
    if (!flags[i].owned.compare_exchange_strong(owned, true, std::memory_order_acquire)) continue;
    std::size_t everOwned = flagsEverOwned.load(std::memory_order_relaxed);
    while (everOwned <= i && !flagsEverOwned.compare_exchange_weak(everOwned, i + 1, std::memory_order_relaxed)) {
    }
    return &flags[i];
  }
  return nullptr;
}

struct FlagOwnership {
  WriterFlag* flag = claimFlag();
  ~FlagOwnership() {
    if (flag != nullptr) flag->owned.store(false, std::memory_order_release);
  }
};

}  // namespace

std::atomic<bool>* flagOfThisThread() {
  thread_local FlagOwnership mine;
  return mine.flag != nullptr ? &mine.flag->set : nullptr;
}

bool anyFlagSet() {
  const std::size_t everOwned = flagsEverOwned.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < everOwned; ++i) {
    if (flags[i].set.load(std::memory_order_acquire)) return true;
  }
  return false;
}

}  // namespace pier::log
