#pragma once
// The request body as the connection service reads it: a declared length or
// chunked coding (decoded by ChunkDecoder), over the connection's read
// buffer. Knows how much is left so the reply writer can skip an unread body
// or give up on it.

#include <cstdint>

#include "http/chunk_decoder.hpp"
#include "http/request.hpp"
#include "net/buffered_reader.hpp"

namespace pier::http {

class ConnectionState;

class RequestBodyStream : public RequestBody {
 public:
  // expectContinue: the first read sends "100 Continue" unless the reply has begun.
  void start(ConnectionState& connection, const Request& request, bool expectContinue);
  asio::awaitable<std::pair<std::size_t, net::Error>> read(asio::mutable_buffer destination) override;

  bool hasBody() const { return mode_ != Mode::none; }
  bool sawEnd() const { return sawEnd_; }
  bool failed() const { return static_cast<bool>(failure_); }
  bool expectedContinue() const { return expectContinue_; }
  // Bytes of a declared length still unread; -1 for chunked bodies.
  std::int64_t declaredRemaining() const { return mode_ == Mode::length ? remaining_ : -1; }
  // Reads and drops up to limit bytes.
  enum class Discarded { reachedEnd, limitReached, failed };
  asio::awaitable<Discarded> discard(std::int64_t limit);
  // The reply header has gone out: a late 100 Continue must not follow it.
  void replyStarted() { continueAllowed_ = false; }

 private:
  enum class Mode { none, length, chunked };
  asio::awaitable<std::pair<std::size_t, net::Error>> readChunked(asio::mutable_buffer destination);

  ConnectionState* connection_ = nullptr;
  Mode mode_ = Mode::none;
  std::int64_t remaining_ = 0;  // of the declared length
  ChunkDecoder decoder_;
  bool sawEnd_ = false;
  bool expectContinue_ = false;
  bool continueAllowed_ = false;
  net::Error failure_;
};

}  // namespace pier::http
