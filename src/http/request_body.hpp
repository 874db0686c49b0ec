#pragma once
// The request body as the connection service reads it: a declared length or
// chunked coding (decoded by ChunkDecoder), over the connection's read
// buffer. Knows how much is left so the reply writer can skip an unread body
// or give up on it.

#include <cstdint>

#include "http/body_progress.hpp"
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

  const BodyProgress& progress() const { return progress_; }
  bool hasBody() const { return progress_.hasBody(); }
  bool sawEnd() const { return progress_.sawEnd; }
  // Reads and drops up to limit bytes.
  enum class Discarded { reachedEnd, limitReached, failed };
  asio::awaitable<Discarded> discard(std::int64_t limit);
  // The reply header has gone out: a late 100 Continue must not follow it.
  void replyStarted() { continueAllowed_ = false; }

 private:
  using Mode = BodyProgress::Mode;
  asio::awaitable<std::pair<std::size_t, net::Error>> readChunked(asio::mutable_buffer destination);
  std::pair<std::size_t, net::Error> fail(const net::Error& error);

  ConnectionState* connection_ = nullptr;
  BodyProgress progress_;
  ChunkDecoder decoder_;
  bool continueAllowed_ = false;
  net::Error failure_;
};

}  // namespace pier::http
