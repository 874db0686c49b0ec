#pragma once
// Objects kept for reuse by the thread that gave them back. Every connection
// lives on one event loop, and each loop is one thread, so a thread's spares
// need no lock; one given back on another thread simply joins that thread's.
// Beyond maxSpares the rest are freed, so that a burst does not pin its
// memory for good. Room for every spare is reserved up front, so giving one
// back never allocates and never fails.

#include <cstddef>
#include <utility>
#include <vector>

namespace pier::net {

template <typename Owned, std::size_t maxSpares>
class ThreadSpares {
 public:
  // A spare, or an empty Owned when this thread has none.
  static Owned take() {
    auto& spares = list();
    if (spares.empty()) return Owned();
    Owned spare = std::move(spares.back());
    spares.pop_back();
    return spare;
  }

  // Keeps owned for a later take, or frees it when enough are kept.
  static void keep(Owned owned) {
    auto& spares = list();
    if (spares.size() < maxSpares) spares.push_back(std::move(owned));
  }

 private:
  static std::vector<Owned>& list() {
    thread_local std::vector<Owned> spares = [] {
      std::vector<Owned> reserved;
      reserved.reserve(maxSpares);
      return reserved;
    }();
    return spares;
  }
};

}  // namespace pier::net
