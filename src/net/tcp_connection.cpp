#include "net/tcp_connection.hpp"

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <cerrno>
#include <tuple>
#include <utility>

#include "net/tcp_failure.hpp"

namespace pier::net {

namespace {

// How often a connection of this thread's loop resumed after giving way or
// after the reactor's read, and what the give-ways found (LoopPace). Plain
// state, read and written only by the loop's own thread between operations,
// never handed to one. A coroutine reads the counter before and after its
// post; it resumes on the same loop's thread, so both reads are of the same
// counter.
thread_local std::uint64_t turnsOfThisLoop = 0;
thread_local LoopPace paceOfThisLoop;

constexpr auto awaitTuple = asio::experimental::as_tuple(asio::use_awaitable);

// How far a gathered write has come: the first buffer not wholly sent, and
// the bytes of it that were.
struct SendProgress {
  std::size_t next = 0;
  std::size_t nextSent = 0;
};

// One piece, the common message or reply, goes out with send: the kernel
// then has no vector to copy in and step through.
ssize_t sendPieces(int descriptor, iovec* pieces, std::size_t count) {
  if (count == 1) return ::send(descriptor, pieces[0].iov_base, pieces[0].iov_len, MSG_NOSIGNAL);
  msghdr message{};
  message.msg_iov = pieces;
  message.msg_iovlen = count;
  return ::sendmsg(descriptor, &message, MSG_NOSIGNAL);
}

// Sends what the socket takes now, in gathered sends of up to 64 pieces.
// Gives 0 when every byte went, EAGAIN when the socket is full, else the
// errno of the failure. A plain function, so that its pieces live on the
// thread's stack for the call and not in a coroutine frame.
int sendWhatFits(int descriptor, std::span<const asio::const_buffer> buffers, SendProgress& progress) {
  constexpr std::size_t groupSize = 64;
  iovec pieces[groupSize];
  for (;;) {
    while (progress.next < buffers.size() && progress.nextSent == buffers[progress.next].size()) {
      ++progress.next;
      progress.nextSent = 0;
    }
    if (progress.next == buffers.size()) return 0;
    std::size_t count = 0;
    for (std::size_t i = progress.next; i < buffers.size() && count < groupSize; ++i) {
      const asio::const_buffer piece = buffers[i] + (i == progress.next ? progress.nextSent : 0);
      pieces[count].iov_base = const_cast<void*>(piece.data());
      pieces[count].iov_len = piece.size();
      ++count;
    }
    ssize_t sent = sendPieces(descriptor, pieces, count);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return errno == EWOULDBLOCK ? EAGAIN : errno;
    if (sent == 0) return EAGAIN;
    for (auto left = static_cast<std::size_t>(sent); left > 0;) {
      std::size_t step = std::min(left, buffers[progress.next].size() - progress.nextSent);
      progress.nextSent += step;
      left -= step;
      if (progress.nextSent == buffers[progress.next].size()) {
        ++progress.next;
        progress.nextSent = 0;
      }
    }
  }
}

}  // namespace

TcpConnection::TcpConnection(asio::ip::tcp::socket socket)
    : descriptor_(socket.native_handle()), watcher_(std::move(socket)) {
  std::error_code ignored;
  auto peer = watcher_.remote_endpoint(ignored);
  peer_ = ignored ? PeerAddress(std::string("unknown")) : PeerAddress(peer);
  watcher_.native_non_blocking(true, ignored);
}

TcpConnection::TcpConnection(const asio::any_io_executor& executor, int descriptor, PeerAddress peer)
    : descriptor_(descriptor), watcher_(executor), peer_(std::move(peer)) {}

TcpConnection::~TcpConnection() { close(); }

std::string TcpConnection::localAddress() const { return localAddressText(descriptor_); }

// These three stay out of line: inlined into the coroutines, their cold
// paths cost the hot paths instructions.
[[gnu::noinline]] Error TcpConnection::failure(const char* operation, const char* systemCall,
                                               std::error_code code) const {
  return tcpFailure(operation, systemCall, code, descriptor_, remoteAddress());
}

[[gnu::noinline]] Error TcpConnection::timeoutFailure(const char* operation) const {
  return tcpTimeout(operation, descriptor_, remoteAddress());
}

[[gnu::noinline]] Error TcpConnection::closedFailure(const char* operation) const {
  return tcpClosed(operation, remoteAddress());
}

asio::awaitable<void> TcpConnection::giveWay() {
  // Posted to the coroutine's own executor, which is the socket's loop: no
  // second executor to track work on, as a post to a named one would.
  co_await asio::post(asio::use_awaitable);
  ++turnsOfThisLoop;
}

bool TcpConnection::givesWayBeforeRead() {
  return giveWayRule_.givesWayBeforeRead() && paceOfThisLoop.givesWayBeforeRead();
}

asio::awaitable<void> TcpConnection::passTurnBeforeRead() {
  TurnPass turn = beginPassTurn();
  co_await std::move(turn.pass);
  endPassTurn(turn.turnsBefore);
}

TcpConnection::TurnPass TcpConnection::beginPassTurn() {
  // What was just sent is likely still on its way to the peer, and the
  // peer's answer further off: the loop's other connections go first, and
  // the read then mostly finds its bytes there instead of trying in vain
  // and waiting. The post is handed to the caller to await, not awaited
  // through giveWay, so that one frame of the connection's waits for it.
  giveWayRule_.waits();
  return {turnsOfThisLoop, asio::post(asio::use_awaitable)};
}

void TcpConnection::endPassTurn(std::uint64_t before) {
  ++turnsOfThisLoop;
  // When other connections ran meanwhile, the answer has likely come, and
  // the read takes it at once even on a connection that once waited: a
  // busy loop so serves each of its connections once per pass. Left to the
  // reactor, which hands out at most 128 ready sockets per pass, those that
  // once waited were served half as often as the others. On a quiet loop
  // the reactor goes on reading, as it knows when bytes arrive, and the
  // loop's next reads skip giving way for a while.
  const bool othersRan = GiveWayRule::othersRan(turnsOfThisLoop - before);
  paceOfThisLoop.gaveWay(othersRan);
  if (othersRan) giveWayRule_.answerLikelyCome();
}

std::error_code TcpConnection::watch() {
  giveWayRule_.waits();
  std::error_code failed;
  // Accepted sockets all come from the one IPv6 listener.
  if (!watcher_.is_open()) watcher_.assign(asio::ip::tcp::v6(), descriptor_, failed);
  return failed;
}

template <typename Operation>
asio::awaitable<std::tuple<std::error_code, std::size_t>> TcpConnection::awaitWithin(Operation operation,
                                                                                     Clock::time_point limit) {
  // Without a limit the operation itself is awaited: no timer, and no
  // coroutine frame of this function's own. The operation is made here and
  // keeps copies of what it is given, so nothing the lambda refers to is
  // used after this returns.
  if (limit == Clock::time_point{}) return std::move(operation)(awaitTuple);
  return awaitWithLimit(std::move(operation), limit);
}

template <typename Operation>
asio::awaitable<std::tuple<std::error_code, std::size_t>> TcpConnection::awaitWithLimit(Operation operation,
                                                                                        Clock::time_point limit) {
  if (Clock::now() >= limit) co_return std::tuple{std::error_code(asio::error::timed_out), std::size_t{0}};
  // The timer lives in this frame and both operations are awaited to their
  // end, so no completion can outlive the connection.
  asio::steady_timer timer(watcher_.get_executor(), limit);
  auto [order, code, count, timerCode] =
      co_await asio::experimental::make_parallel_group(std::move(operation)(asio::experimental::deferred),
                                                       timer.async_wait(asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 1) co_return std::tuple{std::error_code(asio::error::timed_out), count};
  co_return std::tuple{code, count};
}

asio::awaitable<std::pair<std::size_t, Error>> TcpConnection::readSome(asio::mutable_buffer buffer,
                                                                       Clock::time_point limit, std::size_t* received) {
  if (isOpen() && givesWayBeforeRead()) co_await passTurnBeforeRead();
  ReadStep step = startRead(buffer, limit, received);
  if (!step.wait.valid()) co_return step.outcome;
  const std::tuple<std::error_code, std::size_t> done = co_await std::move(step.wait);
  co_return finishRead(done, received);
}

asio::awaitable<std::tuple<std::error_code, std::size_t>> TcpConnection::giveWayAfterRead(std::size_t count) {
  co_await asio::post(asio::use_awaitable);
  co_return std::tuple{std::error_code(), count};
}

TcpConnection::ReadStep TcpConnection::startRead(asio::mutable_buffer buffer, Clock::time_point limit,
                                                 std::size_t* received) {
  ReadStep step;
  if (!isOpen()) {
    step.outcome = {0, closedFailure("read")};
    return step;
  }
  if (giveWayRule_.readTriesAtOnce(watcher_.is_open())) {
    for (;;) {
      ssize_t got = ::recv(descriptor_, buffer.data(), buffer.size(), 0);
      if (got > 0 || buffer.size() == 0) {
        const auto count = static_cast<std::size_t>(std::max<ssize_t>(got, 0));
        // After a run of reads at once the loop's others get their turn;
        // finishRead then counts the bytes, as for the reactor's read.
        if (giveWayRule_.completedAtOnce()) {
          step.wait = giveWayAfterRead(count);
          return step;
        }
        if (received != nullptr) *received += count;
        step.outcome = {count, Error()};
        return step;
      }
      if (got == 0) {
        step.outcome = {0, Error::endOfStream()};
        return step;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      step.outcome = {0, failure("read", "read", std::error_code(errno, asio::error::get_system_category()))};
      return step;
    }
    if (!watcher_.is_open()) {
      if (std::error_code failed = watch()) {
        step.outcome = {0, failure("read", "read", failed)};
        return step;
      }
    }
  }
  // Otherwise the reactor reads, as soon as bytes arrive. The operation
  // keeps its own copy of the buffer's view: this call's ends before the
  // read does.
  step.wait =
      awaitWithin([this, buffer](auto token) { return watcher_.async_read_some(buffer, std::move(token)); }, limit);
  return step;
}

// The end of a read that waited, for the reactor or for a turn of the loop.
std::pair<std::size_t, Error> TcpConnection::finishRead(std::tuple<std::error_code, std::size_t> done,
                                                        std::size_t* received) {
  const auto [code, count] = done;
  ++turnsOfThisLoop;
  if (received != nullptr) *received += count;
  if (code == asio::error::timed_out) return {0, timeoutFailure("read")};
  if (code) return {count, failure("read", "read", code)};
  return {count, Error()};
}

std::size_t TcpConnection::readAvailable(asio::mutable_buffer buffer) {
  if (!isOpen() || buffer.size() == 0) return 0;
  ssize_t got = ::recv(descriptor_, buffer.data(), buffer.size(), MSG_DONTWAIT);
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

asio::awaitable<Error> TcpConnection::write(asio::const_buffer buffer) {
  co_return co_await write(std::span<const asio::const_buffer>(&buffer, 1));
}

asio::awaitable<Error> TcpConnection::write(std::span<const asio::const_buffer> buffers) {
  WriteAttempt attempt = writeNow(buffers);
  if (attempt.awaits()) co_return co_await completeWrite(buffers, attempt);
  co_return attempt.error;
}

TcpConnection::WriteAttempt TcpConnection::writeNow(std::span<const asio::const_buffer> buffers) {
  WriteAttempt attempt;
  if (!isOpen()) {
    attempt.error = closedFailure("write");
    return attempt;
  }
  if (writeDeadline_ != Clock::time_point{} && Clock::now() >= writeDeadline_) {
    attempt.error = timeoutFailure("write");
    return attempt;
  }
  SendProgress progress;
  if (int failed = sendWhatFits(descriptor_, buffers, progress); failed != 0) {
    if (failed != EAGAIN) {
      attempt.error = failure("write", "write", std::error_code(failed, asio::error::get_system_category()));
      return attempt;
    }
    attempt.rest = true;
    attempt.next = progress.next;
    attempt.nextSent = progress.nextSent;
    return attempt;
  }
  giveWayRule_.wrote();
  attempt.giveWay = giveWayRule_.completedAtOnce();
  return attempt;
}

asio::awaitable<Error> TcpConnection::completeWrite(std::span<const asio::const_buffer> buffers, WriteAttempt attempt) {
  if (!attempt.rest) {
    if (attempt.giveWay) co_await giveWay();
    co_return attempt.error;
  }
  // The socket is full: the rest goes out through the reactor, first what
  // is left of the buffer sent in part, then the buffers after it.
  if (std::error_code code = watch()) co_return failure("write", "write", code);
  const asio::const_buffer partLeft = buffers[attempt.next] + attempt.nextSent;
  const std::span<const asio::const_buffer> after = buffers.subspan(attempt.next + 1);
  auto [partCode, partWritten] = co_await awaitWithin(
      [&](auto token) { return asio::async_write(watcher_, asio::buffer(partLeft), std::move(token)); },
      writeDeadline_);
  if (partCode == asio::error::timed_out) co_return timeoutFailure("write");
  if (partCode) co_return failure("write", "write", partCode);
  auto [code, written] = co_await awaitWithin(
      [&](auto token) { return asio::async_write(watcher_, after, std::move(token)); }, writeDeadline_);
  if (code == asio::error::timed_out) co_return timeoutFailure("write");
  if (code) co_return failure("write", "write", code);
  giveWayRule_.wrote();
  co_return Error();
}

asio::awaitable<std::pair<std::int64_t, Error>> TcpConnection::sendFile(int fileDescriptor, std::int64_t offset,
                                                                        std::int64_t count) {
  std::int64_t sent = 0;
  while (sent < count) {
    if (!isOpen()) co_return std::pair{sent, closedFailure("write")};
    off_t position = offset + sent;
    std::size_t chunk = static_cast<std::size_t>(std::min<std::int64_t>(count - sent, 1 << 30));
    ssize_t got = ::sendfile(descriptor_, fileDescriptor, &position, chunk);
    if (got > 0) {
      sent += got;
      continue;
    }
    if (got == 0) break;  // the file is shorter than it was
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      std::error_code code = watch();
      if (!code) std::tie(code) = co_await watcher_.async_wait(asio::socket_base::wait_write, awaitTuple);
      if (code) co_return std::pair{sent, failure("write", "sendfile", code)};
      continue;
    }
    int failed = errno;
    if (failed == EINVAL || failed == ENOSYS || failed == EIO) {
      // Not a file sendfile can read: report it as a file read failure, which
      // ends the body early rather than blaming the socket.
      co_return std::pair{sent, Error::other("sendfile: " + osErrorText(failed), failed)};
    }
    co_return std::pair{sent, failure("write", "sendfile", std::error_code(failed, std::system_category()))};
  }
  giveWayRule_.wrote();
  if (giveWayRule_.completedAtOnce()) co_await giveWay();
  co_return std::pair{sent, Error()};
}

Error TcpConnection::setWriteDeadline(Clock::time_point deadline) {
  if (!isOpen()) return closedFailure("set");
  writeDeadline_ = deadline;
  return Error();
}

Error TcpConnection::clearDeadlines() { return setWriteDeadline(Clock::time_point{}); }

Error TcpConnection::closeWrite() {
  if (!isOpen()) return closedFailure("close");
  if (::shutdown(descriptor_, SHUT_WR) != 0) {
    return failure("close", "shutdown", std::error_code(errno, asio::error::get_system_category()));
  }
  return Error();
}

Error TcpConnection::close() {
  if (!isOpen()) return closedFailure("close");
  int descriptor = std::exchange(descriptor_, -1);
  std::error_code code;
  if (watcher_.is_open()) {
    // Leaves the reactor too, and ends any wait with operation_aborted.
    watcher_.close(code);
  } else if (::close(descriptor) != 0 && errno != EINTR) {
    code = std::error_code(errno, asio::error::get_system_category());
  }
  if (code) return tcpCloseFailure(remoteAddress(), code);
  return Error();
}

}  // namespace pier::net
