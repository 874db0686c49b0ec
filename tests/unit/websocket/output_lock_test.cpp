#include "websocket/output_lock.hpp"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>

#include "support/tcp_pair.hpp"

namespace pier::websocket {
namespace {

using pier::testing::runTask;

// As the senders do: the lock's step is awaited only when it hands back a wait.
bool acquire(asio::io_context& io, OutputLock& lock, net::Clock::time_point limit) {
  asio::awaitable<bool> wait = lock.acquire(limit);
  return wait.valid() ? runTask(io, std::move(wait)) : true;
}

TEST(OutputLock, WaitsUntilReleasedOrUntilTheLimit) {
  asio::io_context io;
  OutputLock lock(io.get_executor());
  EXPECT_FALSE(lock.acquire(net::Clock::now()).valid());  // a free lock is taken with nothing to await
  EXPECT_TRUE(lock.held());
  lock.release();
  ASSERT_TRUE(acquire(io, lock, net::Clock::now()));
  EXPECT_TRUE(lock.held());

  auto start = net::Clock::now();
  EXPECT_FALSE(acquire(io, lock, start + std::chrono::milliseconds(50)));
  EXPECT_GE(net::Clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_FALSE(acquire(io, lock, net::Clock::now() - std::chrono::seconds(1)));

  // A waiter gets the lock as soon as the holder lets go.
  asio::steady_timer releaseSoon(io, std::chrono::milliseconds(20));
  releaseSoon.async_wait([&](std::error_code) { lock.release(); });
  start = net::Clock::now();
  EXPECT_TRUE(acquire(io, lock, start + std::chrono::seconds(10)));
  EXPECT_LT(net::Clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(lock.held());
}

}  // namespace
}  // namespace pier::websocket
