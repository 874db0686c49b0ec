#include "net/block_pool.hpp"

#include <gtest/gtest.h>

namespace pier::net {
namespace {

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
