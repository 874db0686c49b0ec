#include "net/buffered_reader.hpp"

#include <algorithm>
#include <cstring>

#include "net/tcp_connection.hpp"

namespace pier::net {

BufferedReader::BufferedReader(std::size_t capacity, TcpConnection* source)
    : storage_(new char[capacity]), capacity_(capacity), source_(source) {}

void BufferedReader::consume(std::size_t count) {
  begin_ += std::min(count, size());
  if (begin_ == end_) begin_ = end_ = 0;
}

void BufferedReader::compact() {
  if (begin_ == 0) return;
  std::memmove(storage_.get(), storage_.get() + begin_, size());
  end_ -= begin_;
  begin_ = 0;
}

asio::awaitable<Error> BufferedReader::fill() {
  if (end_ == capacity_) compact();
  if (end_ == capacity_) co_return Error::other("bufio: buffer full");
  auto [count, error] = co_await source_->readSome(asio::buffer(storage_.get() + end_, capacity_ - end_));
  end_ += count;
  if (count > 0) co_return Error();
  co_return error;
}

asio::awaitable<Error> BufferedReader::ensure(std::size_t count) {
  if (begin_ + count > capacity_) compact();
  while (size() < count) {
    Error error = co_await fill();
    if (error) co_return error;
  }
  co_return Error();
}

std::size_t BufferedReader::fillAvailable() {
  if (end_ == capacity_) compact();
  std::size_t got = source_ ? source_->readAvailable(asio::buffer(storage_.get() + end_, capacity_ - end_)) : 0;
  end_ += got;
  return got;
}

asio::awaitable<std::pair<std::size_t, Error>> BufferedReader::read(asio::mutable_buffer destination) {
  if (destination.size() == 0) co_return std::pair{std::size_t{0}, Error()};
  if (empty()) {
    if (destination.size() >= capacity_) co_return co_await source_->readSome(destination);
    Error error = co_await fill();
    if (empty()) co_return std::pair{std::size_t{0}, error ? error : Error::endOfStream()};
  }
  std::size_t count = std::min(destination.size(), size());
  std::memcpy(destination.data(), storage_.get() + begin_, count);
  consume(count);
  co_return std::pair{count, Error()};
}

bool BufferedReader::append(std::span<const char> bytes) {
  if (capacity_ - end_ < bytes.size()) compact();
  if (capacity_ - end_ < bytes.size()) return false;
  std::memcpy(storage_.get() + end_, bytes.data(), bytes.size());
  end_ += bytes.size();
  return true;
}

}  // namespace pier::net
