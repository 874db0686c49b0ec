#include "net/lingering_close.hpp"

namespace pier::net {

asio::awaitable<void> lingeringClose(TcpConnection& connection, std::chrono::milliseconds limit) {
  if (!connection.isOpen()) co_return;
  connection.closeWrite();
  // Every read is awaited to its end (the limit bounds its wait), so nothing
  // is left to run after the connection is gone, however close the peer's
  // last bytes come to the limit.
  const Clock::time_point timeUp = Clock::now() + limit;
  char discard[4096];
  for (;;) {
    auto [count, error] = co_await connection.readSome(asio::buffer(discard), timeUp);
    if (error) break;  // time is up, or the peer ended or failed
  }
  connection.close();
}

}  // namespace pier::net
