#pragma once
// When a connection lets the other connections of its loop run first. Plain
// state, told of the connection's operations as they happen; the connection
// does the giving way (a post to its loop) when the rule says so.
//
// Two reasons to give way:
// - a run of operations that all completed at once, immediateBudget long,
//   so that one busy connection cannot starve the others of its loop;
// - a read right after a write: the peer's answer is likely still to come,
//   so the others go first. When they did run meanwhile (more than this
//   connection's own turn passed on the loop), the answer has likely come
//   and the read tries the socket at once, even on a connection whose
//   reads the reactor does otherwise.

#include <cstdint>
#include <utility>

namespace pier::net {

class GiveWayRule {
 public:
  // Operations that may complete at once in a row before the connection
  // lets the loop run its other work.
  static constexpr unsigned immediateBudget = 16;

  // An operation completed at once. True when the run is long enough that
  // the connection gives way now; the next run then starts.
  bool completedAtOnce() {
    if (++immediateRun_ < immediateBudget) return false;
    immediateRun_ = 0;
    return true;
  }
  // The connection is about to wait, for the reactor or for a pass of the
  // loop, which gives the others their turn anyway: a new run starts.
  void waits() { immediateRun_ = 0; }

  // A write (or a file sent) ended: the peer's answer is what comes next.
  void wrote() { answerPending_ = true; }
  // Whether a read now would be the one right after a write.
  bool answerPending() const { return answerPending_; }
  // Before a read: true when the connection gives way first (once per
  // write); it then waits for a pass of the loop.
  bool givesWayBeforeRead() { return std::exchange(answerPending_, false); }
  // After giving way before a read: whether the turns the loop's
  // connections took meanwhile (this one's included) show that others ran.
  static bool othersRan(std::uint64_t turnsMeanwhile) { return turnsMeanwhile > 1; }
  // They did, so the peer's answer has likely come.
  void answerLikelyCome() { answerLikelyCome_ = true; }
  // Whether a read tries the socket at once rather than waiting in the
  // reactor: always until the socket is first watched, and then once after
  // the others ran before it.
  bool readTriesAtOnce(bool watched) { return !watched || std::exchange(answerLikelyCome_, false); }

 private:
  unsigned immediateRun_ = 0;
  bool answerPending_ = false;     // a write ended and no read has begun since
  bool answerLikelyCome_ = false;  // the others ran while this one gave way before a read
};

// What the give-ways before a read found, kept per loop and shared by its
// connections. Giving way pays when others are waiting for the loop: they
// run, and the read then finds its answer there. On a quiet loop nobody
// else runs meanwhile and the read waits for the reactor anyway, so the
// pass of the loop is only a cost. Once a give-way found the loop quiet,
// reads skip it, but every probeInterval-th gives way again to see whether
// the loop is still quiet; the first that finds others running ends the
// skipping for all connections of the loop.
class LoopPace {
 public:
  static constexpr unsigned probeInterval = 16;

  // A read right after a write: whether it gives way first.
  bool givesWayBeforeRead() {
    if (!quiet_) return true;
    if (++skipped_ < probeInterval) return false;
    skipped_ = 0;
    return true;
  }
  // What the give-way found: whether other connections ran meanwhile.
  void gaveWay(bool othersRan) {
    quiet_ = !othersRan;
    skipped_ = 0;
  }

 private:
  bool quiet_ = false;
  unsigned skipped_ = 0;
};

}  // namespace pier::net
