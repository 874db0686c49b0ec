#pragma once
// The bytes of one received message. It grows with the bytes that actually
// arrive, never to a length that a frame header merely announces, so that a
// peer cannot make the server allocate memory it never fills.

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <span>

namespace pier::websocket {

class MessageBuffer {
 public:
  std::span<const char> bytes() const { return {data_.get(), size_}; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }

  void clear() { size_ = 0; }
  // Gives the memory back as well.
  void release();

  // Free room for at most wanted more bytes, growing when there is none.
  // atMost is the most the message can still grow by (at least wanted).
  // Growth doubles what has arrived so far (at least initialGrowth) and
  // never goes past atMost, so memory follows the bytes that came, not the
  // lengths that were announced, and many small fragments cost few
  // reallocations. Empty when wanted is 0 or memory ran out.
  std::span<char> prepare(std::size_t wanted, std::size_t atMost);
  // Counts bytes written into the room that prepare gave.
  void commit(std::size_t count) { size_ += count; }

  // The first growth; also the most that is set aside before any byte of
  // the message has arrived.
  static constexpr std::size_t initialGrowth = 64 * 1024;

 private:
  struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
  };

  // Allocated uninitialised and grown with realloc: every byte is written by
  // a read before it is looked at, and large blocks can grow without a copy.
  std::unique_ptr<char, FreeDeleter> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace pier::websocket
