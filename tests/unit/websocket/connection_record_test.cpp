#include <gtest/gtest.h>

#include "unit/websocket/loopback.hpp"
#include "websocket/output_lock.hpp"

namespace pier::websocket::testing {
namespace {

// Pier runs with both sizes left at 0; without handed-over buffers the
// connection makes its own: the default read size, and the default payload
// room plus room for the largest frame header in front of it.
TEST(WsConnectionRecord, WithoutHandedOverBuffersItMakesDefaultSizedOnes) {
  Loopback pair;
  EXPECT_EQ(pair.conn->inputBuffer().capacity(), 4096u);
  EXPECT_EQ(pair.conn->outputBuffer().size(), 4110u);
}

TEST(WsConnectionRecord, HandedOverBuffersAreUsedWholeAndTheReaderIsFedFromTheConnection) {
  asio::io_context io;
  auto [client, server] = makeTcpPair(io);
  auto reader = std::make_unique<net::BufferedReader>(4096, nullptr);
  net::BufferedReader* handedReader = reader.get();
  auto writeBuffer = std::make_unique<char[]>(4096);
  char* handedWriteBuffer = writeBuffer.get();
  net::TcpConnection* tcp = server.get();
  WsConnection conn(std::move(server), true, 0, 0, std::move(reader), std::move(writeBuffer), 4096);
  EXPECT_EQ(&conn.inputBuffer(), handedReader);
  EXPECT_EQ(conn.inputBuffer().source(), tcp);
  EXPECT_EQ(conn.outputBuffer().data(), handedWriteBuffer);
  EXPECT_EQ(conn.outputBuffer().size(), 4096u);

  // 4082 bytes of payload room: a payload of exactly that size is copied
  // whole, so header and payload are one piece in the output buffer.
  std::string payload(4082, 'p');
  ASSERT_FALSE(runTask(io, conn.SendMessage(binaryMessage, payload)));
  std::string expected = serverFrame(binaryMessage, payload);
  std::string got(expected.size(), '\0');
  asio::read(client, asio::buffer(got));
  EXPECT_EQ(got, expected);
  // The buffer went back to the pool with the send; the next send lends one.
  EXPECT_FALSE(conn.holdsOutputBuffer());
  ASSERT_FALSE(runTask(io, conn.SendMessage(textMessage, std::string_view("again"))));
  EXPECT_FALSE(conn.holdsOutputBuffer());
  got.resize(7);
  asio::read(client, asio::buffer(got));
  EXPECT_EQ(got, serverFrame(textMessage, "again"));
}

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
}  // namespace pier::websocket::testing
