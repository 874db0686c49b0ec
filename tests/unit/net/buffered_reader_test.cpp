#include "net/buffered_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "net/block_pool.hpp"
#include "support/tcp_pair.hpp"

namespace pier::net {
namespace {

using Pair = pier::testing::TcpPair;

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
  ASSERT_FALSE(pair.run(reader.waitForInput()).second);
  EXPECT_FALSE(reader.holdsBlock());
  EXPECT_EQ(std::string(reader.buffered().data(), reader.size()), "GET / HTTP/1.1\r\n");
  reader.consume(4);

  asio::write(pair.client, asio::buffer(std::string_view("Host: a\r\n\r\n")));
  ASSERT_FALSE(pair.run(reader.fill()));
  EXPECT_TRUE(reader.holdsBlock());
  EXPECT_EQ(std::string(reader.buffered().data(), reader.size()), "/ HTTP/1.1\r\nHost: a\r\n\r\n");

  // An empty reader gives the block back.
  EXPECT_TRUE(reader.holdsBlock());
  reader.consume(reader.size());
  asio::write(pair.client, asio::buffer(std::string(3000, 'x')));
  ASSERT_FALSE(pair.run(reader.waitForInput()).second);
  EXPECT_FALSE(reader.holdsBlock());
  EXPECT_EQ(reader.size(), BufferedReader::doorstepSize);
  ASSERT_FALSE(pair.run(reader.ensure(3000)));
  EXPECT_EQ(std::string(reader.buffered().data(), reader.size()), std::string(3000, 'x'));

  // The end of the stream during the wait is reported as such.
  reader.consume(reader.size());
  pair.client.shutdown(asio::socket_base::shutdown_send);
  EXPECT_TRUE(pair.run(reader.waitForInput()).second.isEndOfStream());
}

}  // namespace
}  // namespace pier::net
