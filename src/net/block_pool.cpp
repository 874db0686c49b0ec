#include "net/block_pool.hpp"

#include "net/thread_spares.hpp"

namespace pier::net {

namespace {

// At most 1024 spare blocks (4 MiB) per thread.
using SpareBlocks = ThreadSpares<Block, 1024>;

}  // namespace

Block takeBlock(std::size_t size) {
  if (size == pooledBlockSize) {
    if (Block block = SpareBlocks::take()) return block;
  }
  return std::make_unique_for_overwrite<char[]>(size);
}

void giveBackBlock(Block block, std::size_t size) {
  if (block && size == pooledBlockSize) SpareBlocks::keep(std::move(block));
}

}  // namespace pier::net
