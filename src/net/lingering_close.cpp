#include "net/lingering_close.hpp"

#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>

namespace pier::net {

asio::awaitable<void> lingeringClose(TcpConnection& connection, std::chrono::milliseconds limit) {
  if (!connection.isOpen()) co_return;
  connection.closeWrite();
  // The timer and the discard buffer live in this frame, and every read and
  // every wait is awaited to its end: nothing is left to run after the
  // connection is gone, however close the peer's last bytes come to the limit.
  asio::steady_timer timeUp(connection.executor(), Clock::now() + limit);
  char discard[4096];
  for (;;) {
    auto [order, readCode, count, timerCode] =
        co_await asio::experimental::make_parallel_group(
            connection.socket().async_read_some(asio::buffer(discard), asio::experimental::deferred),
            timeUp.async_wait(asio::experimental::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 1 || readCode) break;  // time is up, or the peer ended or failed
  }
  connection.close();
}

}  // namespace pier::net
