#include "net/buffered_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "net/block_pool.hpp"
#include "support/tcp_pair.hpp"

namespace pier::net {
namespace {

using Pair = pier::testing::TcpPair;

// The wait for input as the connection services await it: the step, then
// its wait when it has one.
asio::awaitable<std::pair<std::size_t, Error>> waitForInput(BufferedReader& reader) {
  TcpConnection::ReadStep step = reader.startWaitForInput();
  if (!step.wait.valid()) co_return step.outcome;
  const std::tuple<std::error_code, std::size_t> done = co_await std::move(step.wait);
  co_return reader.finishWaitForInput(done);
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
  ASSERT_FALSE(pair.run(waitForInput(reader)).second);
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
  ASSERT_FALSE(pair.run(waitForInput(reader)).second);
  EXPECT_FALSE(reader.holdsBlock());
  EXPECT_EQ(reader.size(), BufferedReader::doorstepSize);
  ASSERT_FALSE(pair.run(reader.ensure(3000)));
  EXPECT_EQ(std::string(reader.buffered().data(), reader.size()), std::string(3000, 'x'));

  // The end of the stream during the wait is reported as such.
  reader.consume(reader.size());
  pair.client.shutdown(asio::socket_base::shutdown_send);
  EXPECT_TRUE(pair.run(waitForInput(reader)).second.isEndOfStream());
}

}  // namespace
}  // namespace pier::net
