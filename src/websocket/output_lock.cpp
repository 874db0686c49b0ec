#include "websocket/output_lock.hpp"

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>

namespace pier::websocket {

namespace {

// Keeps a waiter's timer listed while it waits, also when its coroutine is
// destroyed mid-wait.
class WaiterEntry {
 public:
  WaiterEntry(std::vector<asio::steady_timer*>& waiters, asio::steady_timer& timer)
      : waiters_(waiters), timer_(&timer) {
    waiters_.push_back(timer_);
  }
  ~WaiterEntry() { std::erase(waiters_, timer_); }
  WaiterEntry(const WaiterEntry&) = delete;
  WaiterEntry& operator=(const WaiterEntry&) = delete;

 private:
  std::vector<asio::steady_timer*>& waiters_;
  asio::steady_timer* timer_;
};

// How long a wait for the lock without a limit lasts at most.
constexpr auto unboundedWait = std::chrono::hours(1000);

}  // namespace

asio::awaitable<bool> OutputLock::acquire(net::Clock::time_point limit) {
  if (takeIfFree()) return {};
  // The clock is read only for a wait.
  return waitFor(limit == net::Clock::time_point{} ? net::Clock::now() + unboundedWait : limit);
}

asio::awaitable<bool> OutputLock::waitFor(net::Clock::time_point limit) {
  while (!takeIfFree()) {
    if (net::Clock::now() >= limit) co_return false;
    asio::steady_timer wakeUp(executor_, limit);
    WaiterEntry entry(waiters_, wakeUp);
    // Woken either by release (the wait is cancelled) or by the limit; the
    // loop looks again in both cases.
    co_await wakeUp.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }
  co_return true;
}

void OutputLock::release() {
  held_ = false;
  for (asio::steady_timer* waiter : waiters_) waiter->cancel();
}

}  // namespace pier::websocket
