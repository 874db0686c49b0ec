#pragma once
// A fixed-capacity read buffer over a TcpConnection. The HTTP service parses
// request heads in place from it, and the WebSocket layer takes the same
// buffer over with whatever bytes it still holds.

#include <asio.hpp>

#include <cstddef>
#include <memory>
#include <span>
#include <utility>

#include "net/error.hpp"

namespace pier::net {

class TcpConnection;

class BufferedReader {
 public:
  explicit BufferedReader(std::size_t capacity = 4096, TcpConnection* source = nullptr);

  void setSource(TcpConnection* source) { source_ = source; }
  TcpConnection* source() const { return source_; }

  std::size_t capacity() const { return capacity_; }
  // The bytes received and not yet consumed.
  std::span<char> buffered() { return {storage_.get() + begin_, end_ - begin_}; }
  std::size_t size() const { return end_ - begin_; }
  bool empty() const { return begin_ == end_; }
  void consume(std::size_t count);
  void clear() { begin_ = end_ = 0; }

  // Reads whatever the source has (at least one byte) into the free space,
  // moving the unread bytes to the front first when the tail is full.
  asio::awaitable<Error> fill();
  // Fills until at least count bytes are buffered; count must not exceed capacity.
  asio::awaitable<Error> ensure(std::size_t count);
  // Copies bytes that have already reached the socket, without waiting.
  std::size_t fillAvailable();
  // Reads up to destination.size() bytes: buffered bytes first; when the
  // buffer is empty a large read goes straight from the socket.
  asio::awaitable<std::pair<std::size_t, Error>> read(asio::mutable_buffer destination);
  // Appends bytes (used to put back bytes read elsewhere); false when they do not fit.
  bool append(std::span<const char> bytes);

 private:
  void compact();

  std::unique_ptr<char[]> storage_;
  std::size_t capacity_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  TcpConnection* source_;
};

}  // namespace pier::net
