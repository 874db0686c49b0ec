#include "net/tcp_connection.hpp"

#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <asio/experimental/as_tuple.hpp>

#include "net/block_pool.hpp"
#include "net/buffered_reader.hpp"
#include "net/listener.hpp"
#include "support/text_match.hpp"

namespace pier::net {
namespace {

// A connected pair on loopback: the server end wrapped in a TcpConnection.
struct Pair {
  asio::io_context context;
  asio::ip::tcp::socket client{context};
  std::unique_ptr<TcpConnection> server;
  Pair() {
    asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
    client.connect(acceptor.local_endpoint());
    server = std::make_unique<TcpConnection>(acceptor.accept());
  }
  template <typename T>
  T run(asio::awaitable<T> work) {
    std::optional<T> result;
    asio::co_spawn(context, std::move(work), [&](std::exception_ptr, T value) { result = std::move(value); });
    context.run();
    context.restart();
    return std::move(*result);
  }
};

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

TEST(Listener, BindFailureText) {
  Listener first;
  ASSERT_FALSE(first.open(":0"));
  Listener second;
  std::string address(1, ':');
  address += std::to_string(first.port());
  Error error = second.open(address);
  EXPECT_EQ(error.message(), std::string("listen tcp ").append(address).append(": bind: Address already in use"));
  EXPECT_TRUE(isTemporaryAcceptFailure(EMFILE));
  EXPECT_FALSE(isTemporaryAcceptFailure(EBADF));
}

TEST(BufferedReader, KeepsUnreadBytesAcrossFills) {
  Pair pair;
  BufferedReader reader(8, pair.server.get());
  asio::write(pair.client, asio::buffer(std::string_view("abcdefghij")));
  Error error = pair.run(reader.ensure(8));
  ASSERT_FALSE(error);
  reader.consume(6);
  EXPECT_TRUE(reader.append(std::span<const char>("XY", 2)));
  EXPECT_EQ(std::string(reader.buffered().data(), reader.size()), "ghXY");
  error = pair.run(reader.ensure(6));
  ASSERT_FALSE(error);
  EXPECT_EQ(std::string(reader.buffered().data(), reader.size()), "ghXYij");
}

// An idle reader holds no block; the wait ends with the bytes on the
// doorstep, and they move to a block, in order, as soon as more is read.
TEST(BufferedReader, WaitsOnTheDoorstepAndMovesToABlockForMore) {
  Pair pair;
  BufferedReader reader(pooledBlockSize, pair.server.get());
  asio::write(pair.client, asio::buffer(std::string_view("GET / HTTP/1.1\r\n")));
  ASSERT_FALSE(pair.run(reader.waitForInput()));
  EXPECT_FALSE(reader.holdsBlock());
  EXPECT_EQ(std::string(reader.buffered().data(), reader.size()), "GET / HTTP/1.1\r\n");
  reader.consume(4);

  asio::write(pair.client, asio::buffer(std::string_view("Host: a\r\n\r\n")));
  ASSERT_FALSE(pair.run(reader.fill()));
  EXPECT_TRUE(reader.holdsBlock());
  EXPECT_EQ(std::string(reader.buffered().data(), reader.size()), "/ HTTP/1.1\r\nHost: a\r\n\r\n");

  // Buffered bytes end the wait at once, block kept; an empty reader gives the block back.
  ASSERT_FALSE(pair.run(reader.waitForInput()));
  EXPECT_TRUE(reader.holdsBlock());
  reader.consume(reader.size());
  asio::write(pair.client, asio::buffer(std::string(3000, 'x')));
  ASSERT_FALSE(pair.run(reader.waitForInput()));
  EXPECT_FALSE(reader.holdsBlock());
  EXPECT_EQ(reader.size(), BufferedReader::doorstepSize);
  ASSERT_FALSE(pair.run(reader.ensure(3000)));
  EXPECT_EQ(std::string(reader.buffered().data(), reader.size()), std::string(3000, 'x'));

  // The end of the stream during the wait is reported as such.
  reader.consume(reader.size());
  pair.client.shutdown(asio::socket_base::shutdown_send);
  EXPECT_TRUE(pair.run(reader.waitForInput()).isEndOfStream());
}

TEST(BlockPool, BlocksOfThePooledSizeAreReusedOthersAreNot) {
  Block first = takeBlock(pooledBlockSize);
  char* address = first.get();
  giveBackBlock(std::move(first), pooledBlockSize);
  EXPECT_EQ(takeBlock(pooledBlockSize).get(), address);
  Block odd = takeBlock(100);
  ASSERT_TRUE(odd);
  giveBackBlock(std::move(odd), 100);  // freed, never handed out as a full block
  Block next = takeBlock(pooledBlockSize);
  EXPECT_NE(next.get(), nullptr);
}

}  // namespace
}  // namespace pier::net

namespace pier::net {
namespace {
TEST(Listener, AcceptedSocketsInheritTheConnectionOptions) {
  Listener listener;
  ASSERT_FALSE(listener.open(":0"));
  ASSERT_FALSE(listener.setConnectionOptions());
  asio::io_context context;
  asio::ip::tcp::socket client(context);
  client.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(listener.port())});
  auto [accepted, error] = listener.accept();
  ASSERT_FALSE(error);
  auto option = [&](int level, int name) {
    int value = 0;
    socklen_t length = sizeof value;
    getsockopt(accepted.descriptor, level, name, &value, &length);
    return value;
  };
  EXPECT_NE(option(IPPROTO_TCP, TCP_NODELAY), 0);
  EXPECT_NE(option(SOL_SOCKET, SO_KEEPALIVE), 0);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 15);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 15);
  asio::ip::tcp::endpoint peer;
  std::memcpy(peer.data(), &accepted.peer, sizeof accepted.peer);
  EXPECT_EQ(endpointText(peer), "127.0.0.1:" + std::to_string(client.local_endpoint().port()));
  close(accepted.descriptor);
}
}  // namespace
}  // namespace pier::net
