/*
 * Hands out a request's body as plain bytes taken from the connection's reader, either counted
 * down from the declared length or unwrapped by the chunk decoder. start must run before the first
 * read of each request, since it sets the framing that read then follows. Both paths record the
 * end and any failure in the shared progress, and discard is a loop over read, so it meets the
 * same end, failure and 100 Continue handling as a handler does.
 */
#include "http/request_body.hpp"

#include <algorithm>
#include <cstring>

#include "http/connection_state.hpp"
#include "http/errors.hpp"

namespace pier::http {

namespace {

net::Error unexpectedEnd() { return net::fixedError(HttpError::unexpectedEof); }

}  // namespace

void RequestBodyStream::start(ConnectionState& connection, const Request& request, bool expectContinue) {
  connection_ = &connection;
  decoder_ = ChunkDecoder();
  failure_ = net::Error();
  progress_ = BodyProgress();
  progress_.sawEnd = false;
  if (request.contentLength == -1) {
    progress_.mode = Mode::chunked;
  } else if (request.contentLength > 0) {
    progress_.mode = Mode::length;
    progress_.remaining = request.contentLength;
  } else {
    // With a length of 0 the end counts as seen at once, so read answers end of stream without
    // touching the connection.
    progress_.sawEnd = true;
  }
  progress_.expectedContinue = expectContinue;
  continueAllowed_ = expectContinue;
}

// Makes the failure permanent: later reads return the same error before they look at the
// connection again.
std::pair<std::size_t, net::Error> RequestBodyStream::fail(const net::Error& error) {
  failure_ = error;
  progress_.failed = true;
  return std::pair{std::size_t{0}, failure_};
}

asio::awaitable<std::pair<std::size_t, net::Error>> RequestBodyStream::read(asio::mutable_buffer destination) {
  if (failure_) co_return std::pair{std::size_t{0}, failure_};
  if (progress_.sawEnd || progress_.mode == Mode::none) co_return std::pair{std::size_t{0}, net::Error::endOfStream()};
  // An empty buffer returns here, before it can trigger the 100 Continue or have its zero count
  // taken for a failure below.
  if (destination.size() == 0) co_return std::pair{std::size_t{0}, net::Error()};
  if (continueAllowed_) {
    // Cleared before the await, so the interim reply is tried at most once.
    continueAllowed_ = false;
    // Nothing of the reply has been written yet.
    net::Error error = co_await connection_->writeContinue();
    if (error) co_return fail(error);
  }
  if (progress_.mode == Mode::chunked) co_return co_await readChunked(destination);
  // With 10 bytes left and a 4096-byte buffer this asks for 10, leaving what follows the body in
  // the reader for the next request.
  std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(progress_.remaining, destination.size()));
  auto [count, error] = co_await connection_->reader().read(asio::buffer(destination.data(), want));
  if (count == 0) co_return fail(error.isEndOfStream() ? unexpectedEnd() : error);
  progress_.remaining -= static_cast<std::int64_t>(count);
  if (progress_.remaining == 0) progress_.sawEnd = true;
  co_return std::pair{count, net::Error()};
}

asio::awaitable<std::pair<std::size_t, net::Error>> RequestBodyStream::readChunked(asio::mutable_buffer destination) {
  net::BufferedReader& reader = connection_->reader();
  for (;;) {
    if (reader.empty() && decoder_.dataRemaining() > 0) {
      // Chunk data with nothing buffered: straight into the caller's buffer.
      std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(decoder_.dataRemaining(), destination.size()));
      auto [count, error] = co_await reader.read(asio::buffer(destination.data(), want));
      if (count == 0) co_return fail(error.isEndOfStream() || !error ? unexpectedEnd() : error);
      // These bytes bypassed decode, so the decoder must be told or its count for the chunk would
      // be wrong.
      decoder_.dataTaken(count);
      co_return std::pair{count, net::Error()};
    }
    auto buffered = reader.buffered();
    ChunkDecoder::Step step = decoder_.decode({buffered.data(), buffered.size()}, destination.size());
    // Copied before consume, as step.data may point into the reader's buffer.
    if (step.status == ChunkDecoder::Status::data) std::memcpy(destination.data(), step.data.data(), step.data.size());
    reader.consume(step.consumed);
    switch (step.status) {
      case ChunkDecoder::Status::data:
        co_return std::pair{step.data.size(), net::Error()};
      case ChunkDecoder::Status::end:
        progress_.sawEnd = true;
        co_return std::pair{std::size_t{0}, net::Error::endOfStream()};
      case ChunkDecoder::Status::malformed:
        co_return fail(net::fixedError(HttpError::malformedChunks));
      case ChunkDecoder::Status::lineTooLong:
        co_return fail(net::fixedError(HttpError::chunkLineTooLong));
      case ChunkDecoder::Status::needMore:
        // Leaves only the switch: the loop fetches more input and decodes again.
        break;
    }
    // Input ending before the decoder reports the end is a truncated body, so it must not pass for
    // a normal end of stream.
    if (net::Error error = co_await reader.fill()) co_return fail(error.isEndOfStream() ? unexpectedEnd() : error);
  }
}

asio::awaitable<RequestBodyStream::Discarded> RequestBodyStream::discard(std::int64_t limit) {
  char scratch[4096];
  std::int64_t discarded = 0;
  while (discarded < limit) {
    // A limit of 10000 is read in steps of at most 4096, 4096 and 1808 bytes.
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(limit - discarded, sizeof scratch));
    auto [count, error] = co_await read(asio::buffer(scratch, want));
    discarded += static_cast<std::int64_t>(count);
    if (error) co_return error.isEndOfStream() ? Discarded::reachedEnd : Discarded::failed;
  }
  // Also the result when the body ends exactly at the limit, as no further read is made to see its
  // end.
  co_return Discarded::limitReached;
}

}  // namespace pier::http
