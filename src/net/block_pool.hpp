#pragma once
// Blocks of memory for read and write buffers, kept per thread for reuse.
// A connection holds a block only while it reads or writes; one that waits
// for its peer gives its blocks back, so that thousands of idle clients cost
// little memory and a busy loop reuses a handful of blocks that stay in cache.

#include <cstddef>
#include <memory>

namespace pier::net {

// The size of every connection buffer in this system; blocks of other sizes
// are made and freed as asked.
constexpr std::size_t pooledBlockSize = 4096;

using Block = std::unique_ptr<char[]>;

// A block of size bytes, its contents undefined.
Block takeBlock(std::size_t size);
// Returns a block that takeBlock made with the same size.
void giveBackBlock(Block block, std::size_t size);

}  // namespace pier::net
