#pragma once
// The chunked transfer coding of a request body, decoded as a small state
// machine over the caller's bytes: no I/O, no copies. The caller hands it the
// bytes it has buffered; the decoder says how many it consumed and where the
// chunk data among them is, or that it needs more bytes.
//
//   chunk   = size [ ";" extension ] line-end data CRLF
//   last    = "0" [ ";" extension ] line-end *( trailer-line line-end ) line-end
//
// Sizes are hexadecimal (at most 16 digits, below 2^63); a line ends with LF
// or CRLF; no line may reach maxLineLength bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pier::http {

class ChunkDecoder {
 public:
  static constexpr std::size_t maxLineLength = 4096;

  enum class Status {
    needMore,     // every byte up to `consumed` is used; more must be read
    data,         // `data` holds chunk data (inside the input)
    end,          // the last chunk and its trailer are read
    malformed,    // "malformed chunked encoding"
    lineTooLong,  // "http: chunk line too long"
  };
  struct Step {
    Status status = Status::needMore;
    std::size_t consumed = 0;  // bytes of the input used, data included
    std::string_view data;
  };

  // Decodes from the front of input, giving at most maxData bytes of data.
  Step decode(std::string_view input, std::size_t maxData);

  // Data bytes of the current chunk still to come (0 outside chunk data).
  // A caller may read them from elsewhere (straight from the socket) and
  // then report them with dataTaken.
  std::int64_t dataRemaining() const { return state_ == State::data ? remaining_ : 0; }
  void dataTaken(std::size_t count);

  bool finished() const { return state_ == State::done; }

 private:
  enum class State { size, data, dataEnd, trailer, done, failed };

  State state_ = State::size;
  std::int64_t remaining_ = 0;
};

}  // namespace pier::http
