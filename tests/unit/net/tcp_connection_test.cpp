#include "net/tcp_connection.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <thread>

#include "support/tcp_pair.hpp"
#include "support/text_match.hpp"

namespace pier::net {
namespace {

using Pair = pier::testing::TcpPair;

TEST(TcpConnection, ErrorTexts) {
  {
    Pair pair;
    pair.client.close();
    char buffer[16];
    auto [count, error] = pair.run(pair.server->readSome(asio::buffer(buffer)));
    EXPECT_TRUE(error.isEndOfStream());
    EXPECT_EQ(error.message(), "EOF");
  }
  {
    Pair pair;
    linger reset{1, 0};  // close with a reset
    setsockopt(pair.client.native_handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    pair.client.close();
    char buffer[16];
    auto [count, error] = pair.run(pair.server->readSome(asio::buffer(buffer)));
    EXPECT_TRUE(error.isNetwork());
    EXPECT_TRUE(testing::matches(error.message(), "read tcp 127.0.0.1:%->127.0.0.1:%: read: connection reset by peer"))
        << error.message();
  }
  {
    Pair pair;
    pair.server->close();
    Error error = pair.run(pair.server->write(asio::buffer(std::string_view("x"))));
    EXPECT_TRUE(error.isNetwork());
    EXPECT_TRUE(error.message().ends_with("use of closed network connection")) << error.message();
  }
}

TEST(TcpConnection, WriteDeadline) {
  Pair pair;
  pair.server->setWriteDeadline(Clock::now() - std::chrono::seconds(1));
  Error late = pair.run(pair.server->write(asio::buffer(std::string_view("x"))));
  EXPECT_EQ(late.kind(), ErrorKind::timeout);
  EXPECT_TRUE(late.message().ends_with(": i/o timeout")) << late.message();
  // A peer that reads nothing: the write blocks until the deadline cancels it.
  pair.server->setWriteDeadline(Clock::now() + std::chrono::milliseconds(200));
  std::string big(64 << 20, 'x');
  Error stuck = pair.run(pair.server->write(asio::buffer(big)));
  EXPECT_EQ(stuck.kind(), ErrorKind::timeout);
  pair.server->clearDeadlines();
}

// An accepted socket as the listener hands it over: a bare non-blocking
// descriptor, which the connection reads and writes without the reactor
// until it first has to wait.
std::unique_ptr<TcpConnection> acceptedConnection(asio::io_context& io, asio::ip::tcp::socket& client) {
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  client.connect(acceptor.local_endpoint());
  asio::ip::tcp::socket server(io);
  acceptor.accept(server);
  int descriptor = server.release();
  ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
  return std::make_unique<TcpConnection>(io.get_executor(), descriptor, PeerAddress(std::string("peer")));
}

TEST(TcpConnection, BytesThatAreThereAreReadAtOnceAndAWaitStillEnds) {
  asio::io_context io;
  asio::ip::tcp::socket client(io);
  auto server = acceptedConnection(io, client);
  asio::write(client, asio::buffer(std::string_view("early")));
  char buffer[16];
  auto [count, error] = testing::runTask(io, server->readSome(asio::buffer(buffer)));
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(std::string_view(buffer, count), "early");
  // Nothing there yet: the read waits, and ends when bytes come.
  std::thread writer([&client] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    asio::write(client, asio::buffer(std::string_view("late")));
  });
  std::tie(count, error) = testing::runTask(io, server->readSome(asio::buffer(buffer)));
  writer.join();
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(std::string_view(buffer, count), "late");
  // A reply that fits the socket buffer leaves at once, gathered.
  const asio::const_buffer parts[] = {asio::buffer(std::string_view("he")), asio::buffer(std::string_view("llo"))};
  ASSERT_FALSE(testing::runTask(io, server->write(std::span(parts))));
  char got[5];
  asio::read(client, asio::buffer(got));
  EXPECT_EQ(std::string_view(got, 5), "hello");
}

// Reads that all complete at once must not keep the loop from its other
// connections: a connection whose peer has sent a lot gives way after a
// bounded run, and another connection's read ends long before the first has
// taken everything.
TEST(TcpConnection, ABusyConnectionGivesWayToTheOthersOfItsLoop) {
  asio::io_context io;
  asio::ip::tcp::socket busyClient(io), quietClient(io);
  auto busy = acceptedConnection(io, busyClient);
  auto quiet = acceptedConnection(io, quietClient);
  const std::string flood(64 * 1024, 'x');
  asio::write(busyClient, asio::buffer(flood));
  asio::write(quietClient, asio::buffer(std::string_view("q")));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // all of it arrived

  std::size_t busyReads = 0, busyReadsWhenQuietWasServed = 0;
  std::size_t busyBytes = 0;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        char small[16];
        while (busyBytes < flood.size()) {
          auto [count, error] = co_await busy->readSome(asio::buffer(small));
          if (error) break;
          busyBytes += count;
          ++busyReads;
        }
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        char one[1];
        co_await quiet->readSome(asio::buffer(one));
        busyReadsWhenQuietWasServed = busyReads;
      },
      asio::detached);
  io.run();
  EXPECT_EQ(busyBytes, flood.size());
  EXPECT_LE(busyReadsWhenQuietWasServed, 2 * TcpConnection::immediateBudget);
}

}  // namespace
}  // namespace pier::net
