#include "http/request_body.hpp"

#include <algorithm>
#include <cstring>

#include "http/connection_state.hpp"

namespace pier::http {

namespace {
const net::Error& unexpectedEnd() {
  static const net::Error error = net::Error::other("unexpected EOF");
  return error;
}
const net::Error& malformedChunks() {
  static const net::Error error = net::Error::other("malformed chunked encoding");
  return error;
}
const net::Error& chunkLineTooLong() {
  static const net::Error error = net::Error::other("http: chunk line too long");
  return error;
}

}  // namespace

void RequestBodyStream::start(ConnectionState& connection, const Request& request, bool expectContinue) {
  connection_ = &connection;
  sawEnd_ = false;
  decoder_ = ChunkDecoder();
  failure_ = net::Error();
  remaining_ = 0;
  if (request.contentLength == -1) {
    mode_ = Mode::chunked;
  } else if (request.contentLength > 0) {
    mode_ = Mode::length;
    remaining_ = request.contentLength;
  } else {
    mode_ = Mode::none;
    sawEnd_ = true;
  }
  expectContinue_ = expectContinue;
  continueAllowed_ = expectContinue;
}

asio::awaitable<std::pair<std::size_t, net::Error>> RequestBodyStream::read(asio::mutable_buffer destination) {
  if (failure_) co_return std::pair{std::size_t{0}, failure_};
  if (sawEnd_ || mode_ == Mode::none) co_return std::pair{std::size_t{0}, net::Error::endOfStream()};
  if (destination.size() == 0) co_return std::pair{std::size_t{0}, net::Error()};
  if (continueAllowed_) {
    continueAllowed_ = false;
    // Nothing of the reply has been written yet.
    net::Error error = co_await connection_->writeContinue();
    if (error) {
      failure_ = error;
      co_return std::pair{std::size_t{0}, error};
    }
  }
  if (mode_ == Mode::chunked) co_return co_await readChunked(destination);
  std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(remaining_, destination.size()));
  auto [count, error] = co_await connection_->reader().read(asio::buffer(destination.data(), want));
  if (count == 0) {
    failure_ = error.isEndOfStream() ? unexpectedEnd() : error;
    co_return std::pair{std::size_t{0}, failure_};
  }
  remaining_ -= static_cast<std::int64_t>(count);
  if (remaining_ == 0) sawEnd_ = true;
  co_return std::pair{count, net::Error()};
}

asio::awaitable<std::pair<std::size_t, net::Error>> RequestBodyStream::readChunked(asio::mutable_buffer destination) {
  net::BufferedReader& reader = connection_->reader();
  auto fail = [this](const net::Error& error) {
    failure_ = error;
    return std::pair{std::size_t{0}, failure_};
  };
  for (;;) {
    if (reader.empty() && decoder_.dataRemaining() > 0) {
      // Chunk data with nothing buffered: straight into the caller's buffer.
      std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(decoder_.dataRemaining(), destination.size()));
      auto [count, error] = co_await reader.read(asio::buffer(destination.data(), want));
      if (count == 0) co_return fail(error.isEndOfStream() || !error ? unexpectedEnd() : error);
      decoder_.dataTaken(count);
      co_return std::pair{count, net::Error()};
    }
    auto buffered = reader.buffered();
    ChunkDecoder::Step step = decoder_.decode({buffered.data(), buffered.size()}, destination.size());
    if (step.status == ChunkDecoder::Status::data) std::memcpy(destination.data(), step.data.data(), step.data.size());
    reader.consume(step.consumed);
    switch (step.status) {
      case ChunkDecoder::Status::data:
        co_return std::pair{step.data.size(), net::Error()};
      case ChunkDecoder::Status::end:
        sawEnd_ = true;
        co_return std::pair{std::size_t{0}, net::Error::endOfStream()};
      case ChunkDecoder::Status::malformed:
        co_return fail(malformedChunks());
      case ChunkDecoder::Status::lineTooLong:
        co_return fail(chunkLineTooLong());
      case ChunkDecoder::Status::needMore:
        break;
    }
    if (net::Error error = co_await reader.fill()) co_return fail(error.isEndOfStream() ? unexpectedEnd() : error);
  }
}

asio::awaitable<RequestBodyStream::Discarded> RequestBodyStream::discard(std::int64_t limit) {
  char scratch[4096];
  std::int64_t discarded = 0;
  while (discarded < limit) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(limit - discarded, sizeof scratch));
    auto [count, error] = co_await read(asio::buffer(scratch, want));
    discarded += static_cast<std::int64_t>(count);
    if (error) co_return error.isEndOfStream() ? Discarded::reachedEnd : Discarded::failed;
  }
  co_return Discarded::limitReached;
}

}  // namespace pier::http
