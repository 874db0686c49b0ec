// The life of one connection: read a request, answer it, and go again while
// the connection may be reused. Runs as one coroutine on one event loop.

#include <execinfo.h>

#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "http/bad_request.hpp"
#include "http/connection_state.hpp"
#include "http/http_server.hpp"
#include "http/reply_writer.hpp"
#include "http/token_list.hpp"
#include "log/log.hpp"
#include "net/lingering_close.hpp"

namespace pier::http {

namespace {

// The head may take this many bytes, request line and blank line included.
constexpr std::size_t headReadLimit = 1048576 + 4096;
// How much of an OPTIONS * body is read before it counts as too large.
constexpr std::int64_t optionsBodyLimit = 4096;
constexpr auto lingerBeforeClose = std::chrono::milliseconds(500);

enum class HeadRead { ok, closeSilently, refused, tooLarge };

struct HeadOutcome {
  HeadRead kind = HeadRead::ok;
  HeadError error = HeadError::none;
};

std::span<const char> asBytes(net::BufferedReader& reader) { return reader.buffered(); }

// Feeds the buffered bytes to the parser: the outcome once the head is
// complete or refused, nothing while it needs more bytes. The head is parsed
// in place in the read buffer; one that outgrows the buffer continues in
// overflow.
std::optional<HeadOutcome> parseBufferedHead(ConnectionState& state) {
  net::BufferedReader& reader = state.reader();
  Request& request = state.request();
  std::string& overflow = state.overflow();
  const bool overflowing = !overflow.empty();
  std::span<const char> buffered = asBytes(reader);
  std::string_view bytes =
      overflowing ? std::string_view(overflow) : std::string_view(buffered.data(), buffered.size());
  if (!bytes.empty()) {
    RequestHeadParser::Outcome outcome = state.parser().feed(bytes, request);
    if (outcome.status == RequestHeadParser::Status::refused) return HeadOutcome{HeadRead::refused, outcome.error};
    if (outcome.status == RequestHeadParser::Status::complete) {
      // The last read may have carried the head's end past the limit.
      if (outcome.headLength > headReadLimit) return HeadOutcome{HeadRead::tooLarge};
      if (!overflowing) {
        reader.consume(outcome.headLength);
      } else {
        // What followed the head goes back to the read buffer; it came
        // with the last read, so it fits.
        reader.clear();
        reader.append(
            std::span<const char>(overflow.data() + outcome.headLength, overflow.size() - outcome.headLength));
        std::string().swap(overflow);
      }
      return HeadOutcome{HeadRead::ok};
    }
    if (bytes.size() >= headReadLimit) return HeadOutcome{HeadRead::tooLarge};
  }
  if (!overflowing && reader.size() == reader.capacity()) {
    overflow.assign(buffered.data(), buffered.size());
    reader.clear();
  }
  return std::nullopt;
}

// Reads more of a head that parseBufferedHead found incomplete: the outcome
// when the stream ends or fails first, nothing when bytes arrived.
asio::awaitable<std::optional<HeadOutcome>> readMoreOfHead(ConnectionState& state) {
  net::BufferedReader& reader = state.reader();
  std::string& overflow = state.overflow();
  const bool overflowing = !overflow.empty();
  const std::size_t before = overflowing ? overflow.size() : reader.size();
  net::Error error = co_await reader.fill();
  if (overflowing) {
    std::span<const char> fresh = reader.buffered();
    overflow.append(fresh.data(), fresh.size());
    reader.clear();
  }
  if (!error) co_return std::nullopt;
  // Nothing of a request yet, or a failed read: close without a word.
  if (before == 0 || !error.isEndOfStream()) co_return HeadOutcome{HeadRead::closeSilently};
  co_return HeadOutcome{HeadRead::refused, HeadError::malformed};
}

// Sends one of the fixed replies through the connection's one way out.
asio::awaitable<void> sendFixedReply(ConnectionState& state, std::string_view reply) {
  state.output().refer(reply);
  co_await state.flushOutput();
}

// After a POST some clients send a stray line end; up to four CR/LF bytes go.
void skipLineEndsAfterPost(net::BufferedReader& reader) {
  std::size_t skip = 0;
  auto bytes = reader.buffered();
  while (skip < 4 && skip < bytes.size() && (bytes[skip] == '\r' || bytes[skip] == '\n')) ++skip;
  reader.consume(skip);
}

// The server's own answer to "OPTIONS *".
asio::awaitable<void> answerGeneralOptions(ReplyWriter& w, Request& r) {
  w.replyHeader().set(FieldName::contentLength, "0");
  if (r.contentLength == 0) co_return;
  char scratch[4096];
  std::int64_t read = 0;
  for (;;) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(optionsBodyLimit + 1 - read, sizeof scratch));
    auto [count, error] = co_await r.body->read(asio::buffer(scratch, want));
    read += static_cast<std::int64_t>(count);
    if (read > optionsBodyLimit) {
      w.requestTooLarge();
      co_return;
    }
    if (error) co_return;
  }
}

std::string callStack() {
  void* frames[64];
  int depth = backtrace(frames, 64);
  char** names = backtrace_symbols(frames, depth);
  std::string text;
  for (int i = 0; i < depth && names != nullptr; ++i) {
    text += names[i];
    text += '\n';
    if (text.size() > 65536) {
      text.resize(65536);
      break;
    }
  }
  free(names);
  return text;
}

}  // namespace

asio::awaitable<void> serveConnection(std::unique_ptr<net::TcpConnection> connection, RequestHandler& handler) {
  auto state = std::make_unique<ConnectionState>(std::move(connection));
  bool firstRequest = true;
  bool previousWasPost = false;

  for (;;) {
    // Idle for as long as the client likes, holding no buffer of the pool,
    // until a next request begins.
    if (state->reader().empty()) {
      if (state->connection().givesWayBeforeRead()) {
        net::TcpConnection::TurnPass turn = state->connection().beginPassTurn();
        co_await std::move(turn.pass);
        state->connection().endPassTurn(turn.turnsBefore);
      }
      // The reactor's read is awaited in this frame, not in one of its own.
      net::TcpConnection::ReadStep read = state->reader().startWaitForInput();
      std::pair<std::size_t, net::Error> outcome = std::move(read.outcome);
      if (read.wait.valid()) {
        const std::tuple<std::error_code, std::size_t> done = co_await std::move(read.wait);
        outcome = state->reader().finishWaitForInput(done);
      }
      if (outcome.second) co_return;
    }
    if (!firstRequest) {
      if (state->reader().size() < 4) {
        if (net::Error error = co_await state->reader().ensure(4)) co_return;
      }
      if (previousWasPost) skipLineEndsAfterPost(state->reader());
    }
    firstRequest = false;
    state->acquireWorkspace();
    Request& request = state->request();

    state->parser().reset(request);
    state->overflow().clear();
    // A head that came whole, the common case, is parsed without awaiting anything.
    std::optional<HeadOutcome> parsed = parseBufferedHead(*state);
    while (!parsed) {
      parsed = co_await readMoreOfHead(*state);
      if (!parsed) parsed = parseBufferedHead(*state);
    }
    const HeadOutcome head = *parsed;
    switch (head.kind) {
      case HeadRead::ok:
        break;
      case HeadRead::closeSilently:
        co_return;
      case HeadRead::refused: {
        const std::string reply = badRequestReply(head.error);
        co_await sendFixedReply(*state, reply);
        co_return;
      }
      case HeadRead::tooLarge:
        co_await sendFixedReply(*state, headTooLargeReply);
        co_await net::lingeringClose(state->connection(), lingerBeforeClose);
        co_return;
    }

    std::string_view expect = request.header.get(FieldName::expect);
    bool expectContinue = !expect.empty() && containsToken(expect, "100-continue");
    state->body().start(*state, request, expectContinue && request.atLeast11() && request.contentLength != 0);

    ReplyWriter w(*state, request);
    if (!expectContinue && !expect.empty()) {
      w.replyHeader().set(FieldName::connection, "close");
      w.writeStatus(417);
      asio::awaitable<void> flushing = w.finish();
      if (flushing.valid()) co_await std::move(flushing);
      co_return;
    }

    bool panicked = false;
    std::string panicText;
    try {
      if (request.target == "*" && request.method == "OPTIONS") {
        co_await answerGeneralOptions(w, request);
      } else {
        asio::awaitable<void> rest = handler.ServeHTTP(w, request);
        if (rest.valid()) co_await std::move(rest);
      }
    } catch (const std::exception& failure) {
      panicked = true;
      panicText = failure.what();
    } catch (...) {
      panicked = true;
      panicText = "unknown exception";
    }
    if (panicked) {
      if (!w.takenOver()) {
        LogFormat("http: panic serving %v: %v\n%s", request.remoteAddress(), panicText, callStack());
      }
      co_return;  // the connection closes with the state; the reply stays unfinished
    }
    if (w.takenOver()) co_return;

    // The reply usually goes out whole at once, and then nothing is awaited.
    asio::awaitable<void> flushing = w.finish();
    if (flushing.valid()) co_await std::move(flushing);
    if (!w.keepConnection()) {
      if (w.needsLingeringClose()) co_await net::lingeringClose(state->connection(), lingerBeforeClose);
      co_return;
    }
    previousWasPost = request.method == "POST";
    state->releaseWorkspace();
  }
}

}  // namespace pier::http
