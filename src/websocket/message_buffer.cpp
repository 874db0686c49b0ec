/*
 * Manages the memory of one message, which callers fill through prepare and then commit.
 */
#include "websocket/message_buffer.hpp"

#include <algorithm>

namespace pier::websocket {

void MessageBuffer::release() {
  data_.reset();
  size_ = 0;
  capacity_ = 0;
}

std::span<char> MessageBuffer::prepare(std::size_t wanted, std::size_t atMost) {
  if (wanted == 0) return {};
  if (size_ == capacity_) {
    std::size_t growth = std::min(std::max(size_, initialGrowth), std::max(atMost, wanted));
    void* grown = std::realloc(data_.get(), capacity_ + growth);
    if (grown == nullptr) return {};
    // realloc has already taken over the old block, so the pointer is dropped without a free. When
    // realloc fails, data_ still owns it.
    data_.release();
    data_.reset(static_cast<char*>(grown));
    capacity_ += growth;
  }
  return {data_.get() + size_, std::min(capacity_ - size_, wanted)};
}

}  // namespace pier::websocket
