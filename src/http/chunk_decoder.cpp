/*
 * Decodes a chunked body with a state machine that keeps only its state and the current chunk's
 * remaining count between calls. Each call runs through size lines, data, the CRLF after data and
 * trailer lines until it has data to return, lacks input, ends or fails. An unfinished line is not
 * consumed, so the caller must offer it again with more bytes behind it.
 */
#include "http/chunk_decoder.hpp"

#include <algorithm>

namespace pier::http {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The chunk size of a size line (without its line end); -1 when malformed.
std::int64_t parseChunkSize(std::string_view line) {
  // Without a ';' the find gives npos and the whole line stays. "1a ;x" becomes "1a", which is 26.
  line = line.substr(0, line.find(';'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  // Sixteen hex digits just fill 64 bits, so the multiplication below cannot overflow.
  if (line.empty() || line.size() > 16) return -1;
  std::uint64_t size = 0;
  for (char c : line) {
    int digit = hexDigit(c);
    if (digit < 0) return -1;
    size = size * 16 + static_cast<std::uint64_t>(digit);
  }
  if (size > static_cast<std::uint64_t>(INT64_MAX)) return -1;
  return static_cast<std::int64_t>(size);
}

}  // namespace

// The count must not exceed what remains: only reaching exactly zero moves on to the CRLF.
void ChunkDecoder::dataTaken(std::size_t count) {
  remaining_ -= static_cast<std::int64_t>(count);
  if (remaining_ == 0) state_ = State::dataEnd;
}

ChunkDecoder::Step ChunkDecoder::decode(std::string_view input, std::size_t maxData) {
  std::size_t at = 0;
  auto stop = [&](Status status) {
    if (status == Status::malformed || status == Status::lineTooLong) state_ = State::failed;
    return Step{status, at, {}};
  };
  for (;;) {
    std::string_view rest = input.substr(at);
    switch (state_) {
      case State::size:
      case State::trailer: {
        std::size_t newline = rest.find('\n');
        if (newline == std::string_view::npos) {
          // A newline still to come would lie at or past the limit, so waiting is pointless.
          return stop(rest.size() >= maxLineLength ? Status::lineTooLong : Status::needMore);
        }
        if (newline >= maxLineLength) return stop(Status::lineTooLong);
        std::string_view line = rest.substr(0, newline);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        at += newline + 1;
        if (state_ == State::trailer) {
          // Trailer lines are dropped unread; the first empty one ends the body.
          if (line.empty()) {
            state_ = State::done;
            return Step{Status::end, at, {}};
          }
          continue;
        }
        std::int64_t size = parseChunkSize(line);
        if (size < 0) return stop(Status::malformed);
        remaining_ = size;
        state_ = size == 0 ? State::trailer : State::data;
        continue;
      }
      case State::data: {
        // With maxData 0 this answers needMore even when bytes are buffered.
        if (rest.empty() || maxData == 0) return stop(Status::needMore);
        std::size_t count = static_cast<std::size_t>(
            std::min<std::int64_t>(remaining_, static_cast<std::int64_t>(std::min(rest.size(), maxData))));
        std::string_view data = rest.substr(0, count);
        at += count;
        dataTaken(count);
        return Step{Status::data, at, data};
      }
      case State::dataEnd:
        if (rest.size() < 2) return stop(Status::needMore);
        if (rest[0] != '\r' || rest[1] != '\n') return stop(Status::malformed);
        at += 2;
        state_ = State::size;
        continue;
      case State::done:
        return Step{Status::end, at, {}};
      // A line that was too long is also reported as malformed from the next call on.
      case State::failed:
        return Step{Status::malformed, at, {}};
    }
  }
}

}  // namespace pier::http
