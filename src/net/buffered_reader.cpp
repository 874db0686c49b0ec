/*
 * Keeps a connection's unread bytes between begin_ and end_ of data_, which points at the doorstep
 * or at a pool block. Waiting for input returns to the doorstep, while the methods that add bytes
 * move to the block first. Reads advance end_, consuming advances begin_, and compact slides
 * unread bytes to the front when the tail lacks room.
 */
#include "net/buffered_reader.hpp"

#include <algorithm>
#include <cstring>

#include "net/tcp_connection.hpp"

namespace pier::net {

BufferedReader::BufferedReader(std::size_t capacity, TcpConnection* source)
    : data_(nullptr), capacity_(capacity), source_(source) {
  data_ = doorstep_.data();
}

BufferedReader::~BufferedReader() { releaseBlock(); }

void BufferedReader::holdBlock() {
  if (block_) return;
  block_ = takeBlock(capacity_);
  // Copied before the offsets change, since they still describe the doorstep: unread bytes at 100
  // to 300 become 0 to 200.
  std::memcpy(block_.get(), data_ + begin_, size());
  end_ -= begin_;
  begin_ = 0;
  data_ = block_.get();
}

void BufferedReader::releaseBlock() {
  if (!block_) return;
  // Only called with nothing buffered, or when the reader ends.
  begin_ = end_ = 0;
  data_ = doorstep_.data();
  giveBackBlock(std::move(block_), capacity_);
}

// A count past the buffered bytes is cut to size(). Once empty, the offsets return to 0, so the
// next read gets the full capacity without a move.
void BufferedReader::consume(std::size_t count) {
  begin_ += std::min(count, size());
  if (begin_ == end_) begin_ = end_ = 0;
}

void BufferedReader::compact() {
  if (begin_ == 0) return;
  std::memmove(data_, data_ + begin_, size());
  end_ -= begin_;
  begin_ = 0;
}

// Not a coroutine: the connection's read is the wait itself, and the count
// it lands in end_ makes the bytes buffered. Every request and message of a
// kept-alive connection waits here, so it costs no frame of the reader's.
TcpConnection::ReadStep BufferedReader::startWaitForInput() {
  releaseBlock();
  begin_ = end_ = 0;
  // Bounded by capacity_ too, so that holdBlock can later fit everything that arrived into the
  // block.
  const std::size_t room = std::min(doorstepSize, capacity_);
  return source_->startRead(asio::buffer(doorstep_.data(), room), Clock::time_point{}, &end_);
}

asio::awaitable<Error> BufferedReader::fill() {
  holdBlock();
  if (end_ == capacity_) compact();
  if (end_ == capacity_) co_return Error::other("bufio: buffer full");
  auto [count, error] = co_await source_->readSome(asio::buffer(data_ + end_, capacity_ - end_));
  end_ += count;
  if (count > 0) co_return Error();
  co_return error;
}

asio::awaitable<Error> BufferedReader::ensure(std::size_t count) {
  if (size() >= count) co_return Error();
  holdBlock();
  // With capacity 4096, begin_ 4000 and count 200, the bytes would end at 4200, so they move to
  // the front first.
  if (begin_ + count > capacity_) compact();
  while (size() < count) {
    Error error = co_await fill();
    if (error) co_return error;
  }
  co_return Error();
}

std::size_t BufferedReader::fillAvailable() {
  if (!source_) return 0;
  holdBlock();
  if (end_ == capacity_) compact();
  std::size_t got = source_->readAvailable(asio::buffer(data_ + end_, capacity_ - end_));
  end_ += got;
  return got;
}

asio::awaitable<std::pair<std::size_t, Error>> BufferedReader::read(asio::mutable_buffer destination) {
  if (destination.size() == 0) co_return std::pair{std::size_t{0}, Error()};
  if (empty()) {
    // Nothing is buffered, so reading past the buffer keeps the byte order and spares a copy.
    if (destination.size() >= capacity_) co_return co_await source_->readSome(destination);
    Error error = co_await fill();
    if (empty()) co_return std::pair{std::size_t{0}, error ? error : Error::endOfStream()};
  }
  co_return std::pair{take({static_cast<char*>(destination.data()), destination.size()}), Error()};
}

std::size_t BufferedReader::take(std::span<char> destination) {
  const std::size_t count = std::min(destination.size(), size());
  if (count == 0) return 0;
  std::memcpy(destination.data(), data_ + begin_, count);
  consume(count);
  return count;
}

bool BufferedReader::append(std::span<const char> bytes) {
  if (bytes.empty()) return true;
  holdBlock();
  if (capacity_ - end_ < bytes.size()) compact();
  // Refused before anything is copied, so the unread bytes stay intact.
  if (capacity_ - end_ < bytes.size()) return false;
  std::memcpy(data_ + end_, bytes.data(), bytes.size());
  end_ += bytes.size();
  return true;
}

}  // namespace pier::net
