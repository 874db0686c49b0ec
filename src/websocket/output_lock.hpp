#pragma once
// Makes each frame whole on the wire. A connection lives on one event loop,
// so this is a flag with a timer to wait on rather than a mutex: a waiter
// suspends its coroutine instead of blocking the loop, and gives up at its
// time limit.

#include <asio.hpp>

#include <vector>

#include "net/tcp_connection.hpp"

namespace pier::websocket {

class OutputLock {
 public:
  explicit OutputLock(asio::any_io_executor executor) : executor_(std::move(executor)) {}
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;

  // Takes the lock when it is free: the common case, a plain call with no
  // coroutine to await. The one place that decides; acquire only adds the
  // waiting around it.
  bool tryAcquire() {
    if (held_) return false;
    held_ = true;
    return true;
  }
  // Takes the lock, waiting until limit at the latest. False when the limit
  // came first.
  asio::awaitable<bool> acquire(net::Clock::time_point limit);
  void release();
  bool held() const { return held_; }

 private:
  asio::any_io_executor executor_;
  bool held_ = false;
  std::vector<asio::steady_timer*> waiters_;
};

// Releases the lock when the frame is done, however it ends.
class OutputLockHold {
 public:
  explicit OutputLockHold(OutputLock& lock) : lock_(lock) {}
  ~OutputLockHold() { lock_.release(); }
  OutputLockHold(const OutputLockHold&) = delete;
  OutputLockHold& operator=(const OutputLockHold&) = delete;

 private:
  OutputLock& lock_;
};

}  // namespace pier::websocket
