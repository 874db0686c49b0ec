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

  // Takes the lock. When it is free (the common case) this plain call takes
  // it and hands back an empty awaitable: await the result only when it is
  // valid(). Otherwise it hands back the wait for the lock: true once the
  // lock is the caller's, false when limit came first. A limit of
  // time_point{} is none.
  asio::awaitable<bool> acquire(net::Clock::time_point limit);
  void release();
  bool held() const { return held_; }

 private:
  // The one place that decides whether the lock is the caller's.
  bool takeIfFree() {
    if (held_) return false;
    held_ = true;
    return true;
  }
  asio::awaitable<bool> waitFor(net::Clock::time_point limit);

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
