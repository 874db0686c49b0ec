// The chunked request body, read through RequestBodyStream from a real
// socket: once with the bytes arriving whole, once cut at points the input
// chooses and read in pieces of a size it chooses. Both must give the body
// that a plain decoder written from the chunked rules gives, and end the
// same way: at the last chunk, or with one of the fixed failure texts.
//
// (The stream reads through ConnectionState, which owns a TcpConnection, so
// the bytes go through a socket pair rather than straight from a buffer.)

#include <csignal>
#include <string>

#include "fuzz_support.hpp"
#include "http/connection_state.hpp"
#include "http/request_body.hpp"
#include "stream_pair.hpp"

namespace {

using namespace pier;

constexpr std::size_t lineLimit = http::readBufferSize;
constexpr std::string_view unexpectedEnd = "unexpected EOF";
constexpr std::string_view malformed = "malformed chunked encoding";
constexpr std::string_view lineTooLong = "http: chunk line too long";

struct BodyOutcome {
  std::string body;
  std::string failure;  // empty when the last chunk and the trailer were read
  bool operator==(const BodyOutcome&) const = default;
};

// chunk = size [ ";" extension ] CRLF data CRLF; the sizes in hexadecimal;
// a size of 0 ends the body, followed by trailer lines up to a blank one.
// A line may end in LF alone; no line may reach the read buffer's size.
class ReferenceDecoder {
 public:
  explicit ReferenceDecoder(std::string_view in) : in_(in) {}

  BodyOutcome decode() {
    BodyOutcome out;
    for (;;) {
      std::string_view line;
      if (!nextLine(line, out)) return out;
      std::string_view digits = line.substr(0, line.find(';'));
      while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.remove_suffix(1);
      if (digits.empty() || digits.size() > 16) return fail(out, malformed);
      unsigned __int128 size = 0;
      for (char c : digits) {
        int digit = hexValue(c);
        if (digit < 0) return fail(out, malformed);
        size = size * 16 + static_cast<unsigned>(digit);
      }
      if (size > static_cast<unsigned __int128>(INT64_MAX)) return fail(out, malformed);
      if (size == 0) {
        for (;;) {
          std::string_view trailer;
          if (!nextLine(trailer, out)) return out;
          if (trailer.empty()) return out;
        }
      }
      std::size_t available = in_.size() - at_;
      if (size > available) {
        out.body.append(in_.substr(at_));
        return fail(out, unexpectedEnd);
      }
      out.body.append(in_.substr(at_, static_cast<std::size_t>(size)));
      at_ += static_cast<std::size_t>(size);
      if (in_.size() - at_ < 2) return fail(out, unexpectedEnd);
      if (in_.substr(at_, 2) != "\r\n") return fail(out, malformed);
      at_ += 2;
    }
  }

 private:
  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  static BodyOutcome& fail(BodyOutcome& out, std::string_view why) {
    out.failure = why;
    return out;
  }
  bool nextLine(std::string_view& line, BodyOutcome& out) {
    std::size_t newline = in_.find('\n', at_);
    if (newline == std::string_view::npos || newline - at_ >= lineLimit) {
      fail(out, in_.size() - at_ >= lineLimit ? lineTooLong : unexpectedEnd);
      return false;
    }
    line = in_.substr(at_, newline - at_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at_ = newline + 1;
    return true;
  }

  std::string_view in_;
  std::size_t at_ = 0;
};

BodyOutcome readThroughStream(std::string_view bytes, std::vector<std::size_t> cuts, std::size_t readSize) {
  fuzz::StreamPair pair;
  BodyOutcome out;
  {
    http::ConnectionState connection(std::move(pair.serverEnd));
    http::Request request;
    request.contentLength = -1;
    http::RequestBodyStream body;
    body.start(connection, request, false);
    FUZZ_CHECK(body.hasBody() && body.declaredRemaining() == -1);

    auto readAll = [&]() -> asio::awaitable<void> {
      std::string scratch(readSize, '\0');
      for (;;) {
        auto [count, error] = co_await body.read(asio::buffer(scratch));
        FUZZ_CHECK(count <= readSize);
        FUZZ_CHECK(count > 0 || error);
        FUZZ_CHECK(count == 0 || !error);
        out.body.append(scratch.data(), count);
        if (error.isEndOfStream()) {
          FUZZ_CHECK(body.sawEnd() && !body.failed());
          break;
        }
        if (error) {
          out.failure = error.message();
          FUZZ_CHECK(body.failed());
          // The first failure is given again.
          auto [laterCount, later] = co_await body.read(asio::buffer(scratch));
          FUZZ_CHECK(laterCount == 0 && later.message() == error.message());
          break;
        }
      }
      pair.serverDone = true;
      connection.connection().close();
    };
    asio::co_spawn(pair.io, pair.writePieces(std::string(bytes), std::move(cuts)), asio::detached);
    asio::co_spawn(pair.io, readAll(), asio::detached);
    pair.io.run();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::signal(SIGPIPE, SIG_IGN);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 20000) return 0;
  fuzz::Choices choices(data, size);
  std::uint64_t seed = choices.number(2);
  std::size_t readSize = 1 + choices.below(6000);
  std::string_view bytes = choices.rest();

  BodyOutcome expected = ReferenceDecoder(bytes).decode();
  BodyOutcome whole = readThroughStream(bytes, {}, 4096);
  BodyOutcome pieces = readThroughStream(bytes, fuzz::cutPoints(bytes.size(), seed), readSize);
  if (!(whole == expected) || !(pieces == expected)) {
    std::fprintf(stderr, "expected body %zu bytes, failure '%s'\n", expected.body.size(), expected.failure.c_str());
    std::fprintf(stderr, "whole    body %zu bytes, failure '%s'\n", whole.body.size(), whole.failure.c_str());
    std::fprintf(stderr, "pieces   body %zu bytes, failure '%s'\n", pieces.body.size(), pieces.failure.c_str());
  }
  FUZZ_CHECK(whole == expected);
  FUZZ_CHECK(pieces == expected);
  return 0;
}
