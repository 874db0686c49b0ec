#include "log/write_turns.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "log/output.hpp"

namespace pier::log {

namespace {

struct WaitingEntries {
  std::string bytes;
  std::vector<std::size_t> ends;  // where each entry ends in bytes
  void clear() {
    bytes.clear();
    ends.clear();
  }
};

constexpr std::size_t waitingLimit = 64 * 1024;

std::mutex turnLock;  // guards the three below; held for a copy at most
std::condition_variable turnEnded;
// Changed only under turnLock, which orders everything the turn guards;
// atomic so that a thread waiting for the turn can watch it without taking
// the lock from the writer that ends its turn. What it sees there is only a
// hint: it takes the lock before it believes the turn ended.
std::atomic<bool> someoneWrites = false;
WaitingEntries waiting;

// A hint to the CPU that this thread waits in a loop; nothing on CPUs that
// have no such hint.
inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  asm volatile("yield");
#endif
}

// Waiting a moment costs far less than sleeping in the kernel and being
// woken again, so a thread that finds the lock or the turn taken first
// spins until done() holds, for at most 1000 pause steps (about 30
// microseconds here: longer than a copy or a write to a file or a terminal
// takes, short beside a destination that blocks). True when done() held;
// otherwise the caller sleeps.
template <typename Done>
bool spinBriefly(Done done) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (done()) return true;
    spinPause();
  }
  return false;
}

// The lock is held for a copy of an entry at most.
std::unique_lock<std::mutex> lockTurns() {
  if (spinBriefly([] { return turnLock.try_lock(); })) return std::unique_lock(turnLock, std::adopt_lock);
  return std::unique_lock(turnLock);
}

// Writes what others left, batch by batch, until nothing waits; then ends
// this thread's turn. The batch is swapped out, so no one waits on the lock
// while it is written.
void writeWaitingThenEndTurn() {
  thread_local WaitingEntries batch;
  for (;;) {
    {
      auto lock = lockTurns();
      if (waiting.ends.empty()) {
        someoneWrites.store(false, std::memory_order_relaxed);
        break;
      }
      std::swap(batch, waiting);
    }
    std::size_t start = 0;
    for (std::size_t end : batch.ends) {
      writeOut(std::string_view(batch.bytes).substr(start, end - start));
      start = end;
    }
    batch.clear();
  }
  turnEnded.notify_all();
}

// True when the entry was left for the thread that writes; false when this
// thread now has its turn.
bool leaveOrTakeTurn(const EntryBuffer& entry, bool mayLeave) {
  auto lock = lockTurns();
  if (someoneWrites.load(std::memory_order_relaxed) && mayLeave && entry.isCopiedWhole() &&
      waiting.bytes.size() + entry.copiedBytes().size() <= waitingLimit) {
    waiting.bytes += entry.copiedBytes();
    waiting.ends.push_back(waiting.bytes.size());
    return true;
  }
  if (someoneWrites.load(std::memory_order_relaxed)) {
    // A turn mostly lasts one write; an entry that cannot be left (it
    // points at a large payload) watches it end before it sleeps on it.
    lock.unlock();
    spinBriefly([] { return !someoneWrites.load(std::memory_order_relaxed); });
    lock = lockTurns();
  }
  turnEnded.wait(lock, [] { return !someoneWrites.load(std::memory_order_relaxed); });
  someoneWrites.store(true, std::memory_order_relaxed);
  return false;
}

}  // namespace

void writeInTurn(EntryBuffer& entry, bool mayLeave) {
  if (leaveOrTakeTurn(entry, mayLeave)) return;
  iovec pieces[64];
  std::size_t count = entry.gather(pieces, 64);
  writeOut(pieces, count);
  writeWaitingThenEndTurn();
}

}  // namespace pier::log
