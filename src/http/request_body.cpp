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

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

void RequestBodyStream::start(ConnectionState& connection, const Request& request, bool expectContinue) {
  connection_ = &connection;
  sawEnd_ = false;
  inChunk_ = false;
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

asio::awaitable<net::Error> RequestBodyStream::readLine(std::string_view& line) {
  net::BufferedReader& reader = connection_->reader();
  for (;;) {
    auto bytes = reader.buffered();
    std::string_view text(bytes.data(), bytes.size());
    std::size_t newline = text.find('\n');
    if (newline != std::string_view::npos) {
      line = text.substr(0, newline);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // The caller consumes the line once it has looked at it.
      co_return net::Error();
    }
    if (reader.size() >= reader.capacity()) co_return net::Error::other("http: chunk line too long");
    net::Error error = co_await reader.fill();
    if (error) co_return error.isEndOfStream() ? unexpectedEnd() : error;
  }
}

asio::awaitable<net::Error> RequestBodyStream::readChunkSize() {
  std::string_view line;
  if (net::Error error = co_await readLine(line)) co_return error;
  std::size_t lineLength = line.size();
  std::size_t consumed = static_cast<std::size_t>(line.data() - connection_->reader().buffered().data());
  std::size_t semicolon = line.find(';');
  if (semicolon != std::string_view::npos) line = line.substr(0, semicolon);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  if (line.empty() || line.size() > 16) co_return malformedChunks();
  std::uint64_t size = 0;
  for (char c : line) {
    int digit = hexDigit(c);
    if (digit < 0) co_return malformedChunks();
    size = size * 16 + static_cast<std::uint64_t>(digit);
  }
  if (size > static_cast<std::uint64_t>(INT64_MAX)) co_return malformedChunks();
  // Drop the line and its line end.
  net::BufferedReader& reader = connection_->reader();
  std::size_t end = consumed + lineLength;
  std::string_view rest(reader.buffered().data() + end, reader.size() - end);
  end += rest.substr(0, 1) == "\r" ? 2 : 1;
  reader.consume(end);
  remaining_ = static_cast<std::int64_t>(size);
  inChunk_ = true;
  co_return net::Error();
}

asio::awaitable<net::Error> RequestBodyStream::readTrailer() {
  for (;;) {
    std::string_view line;
    if (net::Error error = co_await readLine(line)) co_return error;
    net::BufferedReader& reader = connection_->reader();
    std::size_t start = static_cast<std::size_t>(line.data() - reader.buffered().data());
    std::size_t end = start + line.size();
    end += (end < reader.size() && reader.buffered()[end] == '\r') ? 2 : 1;
    bool blank = line.empty();
    reader.consume(end);
    if (blank) co_return net::Error();
  }
}

asio::awaitable<std::pair<std::size_t, net::Error>> RequestBodyStream::readChunked(asio::mutable_buffer destination) {
  net::BufferedReader& reader = connection_->reader();
  while (!inChunk_ || remaining_ == 0) {
    if (inChunk_) {
      // The line end after a chunk's data.
      if (net::Error error = co_await reader.ensure(2)) {
        failure_ = error.isEndOfStream() ? unexpectedEnd() : error;
        co_return std::pair{std::size_t{0}, failure_};
      }
      if (std::memcmp(reader.buffered().data(), "\r\n", 2) != 0) {
        failure_ = malformedChunks();
        co_return std::pair{std::size_t{0}, failure_};
      }
      reader.consume(2);
      inChunk_ = false;
    }
    if (net::Error error = co_await readChunkSize()) {
      failure_ = error;
      co_return std::pair{std::size_t{0}, failure_};
    }
    if (remaining_ == 0) {
      if (net::Error error = co_await readTrailer()) {
        failure_ = error;
        co_return std::pair{std::size_t{0}, failure_};
      }
      sawEnd_ = true;
      co_return std::pair{std::size_t{0}, net::Error::endOfStream()};
    }
  }
  std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(remaining_, destination.size()));
  auto [count, error] = co_await reader.read(asio::buffer(destination.data(), want));
  if (count == 0) {
    failure_ = error.isEndOfStream() ? unexpectedEnd() : error;
    co_return std::pair{std::size_t{0}, failure_};
  }
  remaining_ -= static_cast<std::int64_t>(count);
  co_return std::pair{count, net::Error()};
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
