#include "net/block_pool.hpp"

#include <vector>

namespace pier::net {

namespace {

// Beyond this many spare blocks per thread (4 MiB) the rest are freed, so a
// burst of busy connections does not pin its memory for good.
constexpr std::size_t maxSpareBlocks = 1024;

// Room for every spare is reserved up front, so giving a block back never
// allocates and never fails.
std::vector<Block>& spareBlocks() {
  thread_local std::vector<Block> spares = [] {
    std::vector<Block> reserved;
    reserved.reserve(maxSpareBlocks);
    return reserved;
  }();
  return spares;
}

}  // namespace

Block takeBlock(std::size_t size) {
  if (size == pooledBlockSize) {
    auto& spares = spareBlocks();
    if (!spares.empty()) {
      Block block = std::move(spares.back());
      spares.pop_back();
      return block;
    }
  }
  return std::make_unique_for_overwrite<char[]>(size);
}

void giveBackBlock(Block block, std::size_t size) {
  if (!block || size != pooledBlockSize) return;
  auto& spares = spareBlocks();
  if (spares.size() < maxSpareBlocks) spares.push_back(std::move(block));
}

}  // namespace pier::net
