#include "websocket/output_lock.hpp"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>

#include "support/tcp_pair.hpp"

namespace pier::websocket {
namespace {

using pier::testing::runTask;

TEST(OutputLock, WaitsUntilReleasedOrUntilTheLimit) {
  asio::io_context io;
  OutputLock lock(io.get_executor());
  ASSERT_TRUE(runTask(io, lock.acquire(net::Clock::now())));
  EXPECT_TRUE(lock.held());

  auto start = net::Clock::now();
  EXPECT_FALSE(runTask(io, lock.acquire(start + std::chrono::milliseconds(50))));
  EXPECT_GE(net::Clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_FALSE(runTask(io, lock.acquire(net::Clock::now() - std::chrono::seconds(1))));

  // A waiter gets the lock as soon as the holder lets go.
  asio::steady_timer releaseSoon(io, std::chrono::milliseconds(20));
  releaseSoon.async_wait([&](std::error_code) { lock.release(); });
  start = net::Clock::now();
  EXPECT_TRUE(runTask(io, lock.acquire(start + std::chrono::seconds(10))));
  EXPECT_LT(net::Clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(lock.held());
}

}  // namespace
}  // namespace pier::websocket
