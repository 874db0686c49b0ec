#include <gtest/gtest.h>

#include "unit/websocket/loopback.hpp"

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

}  // namespace
}  // namespace pier::websocket::testing
