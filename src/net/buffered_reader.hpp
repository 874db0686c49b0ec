#pragma once
// A fixed-capacity read buffer over a TcpConnection. The HTTP service parses
// request heads in place from it, and the WebSocket layer takes the same
// buffer over with whatever bytes it still holds.
//
// The buffer's memory is a block lent by this thread's pool while there is
// reading to do. A connection that waits for its peer to begin the next
// request or frame calls startWaitForInput: the block goes back to the pool and
// the bytes that end the wait land in a small doorstep inside the reader.
// Most requests and small frames fit on the doorstep whole; anything longer
// moves to a block as soon as more is read.

#include <asio.hpp>

#include <array>
#include <cstddef>
#include <span>
#include <utility>

#include "net/block_pool.hpp"
#include "net/error.hpp"
#include "net/recycled.hpp"
#include "net/tcp_connection.hpp"

namespace pier::net {

class BufferedReader : public Recycled<BufferedReader> {
 public:
  static constexpr std::size_t doorstepSize = 1024;

  explicit BufferedReader(std::size_t capacity = 4096, TcpConnection* source = nullptr);
  ~BufferedReader();
  BufferedReader(const BufferedReader&) = delete;
  BufferedReader& operator=(const BufferedReader&) = delete;

  void setSource(TcpConnection* source) { source_ = source; }
  TcpConnection* source() const { return source_; }

  std::size_t capacity() const { return capacity_; }
  // The bytes received and not yet consumed.
  std::span<char> buffered() { return {data_ + begin_, end_ - begin_}; }
  std::size_t size() const { return end_ - begin_; }
  bool empty() const { return begin_ == end_; }
  void consume(std::size_t count);
  void clear() { begin_ = end_ = 0; }
  // Whether a block of the pool is held right now.
  bool holdsBlock() const { return static_cast<bool>(block_); }

  // Only when nothing is buffered (the caller checks empty()): gives the
  // block back and waits for the next bytes, which arrive on the doorstep.
  // In the connection's read steps (TcpConnection::startRead), so that the
  // caller's own frame is the one that waits: when the step leaves `wait`,
  // the caller awaits it and hands its outcome to finishWaitForInput. The
  // count lands in the reader; the outcome gives it and the read's failure.
  TcpConnection::ReadStep startWaitForInput();
  std::pair<std::size_t, Error> finishWaitForInput(std::tuple<std::error_code, std::size_t> done) {
    return source_->finishRead(done, &end_);
  }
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
  // Copies up to destination.size() buffered bytes out, without reading.
  std::size_t take(std::span<char> destination);
  // Appends bytes (used to put back bytes read elsewhere); false when they do not fit.
  bool append(std::span<const char> bytes);

 private:
  // Moves the buffered bytes from the doorstep into a block of full capacity.
  void holdBlock();
  void releaseBlock();
  void compact();

  std::array<char, doorstepSize> doorstep_;
  char* data_;  // the doorstep or the block
  Block block_;
  std::size_t capacity_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  TcpConnection* source_;
};

}  // namespace pier::net
