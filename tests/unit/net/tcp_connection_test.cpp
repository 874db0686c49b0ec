#include "net/tcp_connection.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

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

TEST(TcpConnection, AddressTexts) {
  EXPECT_EQ(endpointText({asio::ip::make_address("127.0.0.1"), 9000}), "127.0.0.1:9000");
  EXPECT_EQ(endpointText({asio::ip::make_address("::ffff:10.0.0.1"), 80}), "10.0.0.1:80");
  EXPECT_EQ(endpointText({asio::ip::make_address("::1"), 9000}), "[::1]:9000");
}

}  // namespace
}  // namespace pier::net
