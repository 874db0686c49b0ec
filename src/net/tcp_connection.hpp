#pragma once
// One accepted TCP connection: awaited reads and writes, gathered writes,
// sendfile, a write deadline, half-close and close. Every failure comes back
// as an Error whose text has the form "read tcp A->B: read: <os text>".
//
// Every read and write is first tried at once on the non-blocking socket;
// only when the socket is not ready does the coroutine wait for it. A
// request that arrives whole and a reply that fits the socket buffer so
// cost one system call each and no trip through the event loop, and a
// connection that never has to wait is never registered with the loop's
// reactor at all. When the connection lets the other connections of its
// loop run first is GiveWayRule's to say.

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <utility>

#include "net/address_text.hpp"
#include "net/error.hpp"
#include "net/give_way_rule.hpp"
#include "net/recycled.hpp"

namespace pier::net {

using Clock = std::chrono::steady_clock;

class TcpConnection : public Recycled<TcpConnection> {
 public:
  // A connected socket of any mode; it is made non-blocking.
  explicit TcpConnection(asio::ip::tcp::socket socket);
  // An accepted descriptor, already non-blocking, of a socket of the IPv6
  // listener, whose peer's address is known from accept (as endpointText
  // writes it); it becomes this connection's to close.
  TcpConnection(const asio::any_io_executor& executor, int descriptor, PeerAddress peer);
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  asio::any_io_executor executor() { return watcher_.get_executor(); }

  // Operations that may complete at once in a row before the connection
  // lets the loop run its other work.
  static constexpr unsigned immediateBudget = GiveWayRule::immediateBudget;

  // host:port of the peer; IPv6 hosts in brackets, IPv4 (also v4-mapped) dotted.
  const std::string& remoteAddress() const { return peer_.text(); }
  const PeerAddress& peer() const { return peer_; }
  std::string localAddress() const;

  // When the connection has just answered and waits for the peer's next
  // bytes, whether it lets the loop's other connections run first, as
  // readSome would itself; passTurnBeforeRead then does so. Called by the
  // owner of a chain of reading coroutines before it enters the chain, so
  // that only the caller's frame waits through the pass of the loop instead
  // of the whole chain (on a loop of a thousand connections, every frame
  // that waits is out of the cache when resumed). A plain call first, as
  // most reads on a quiet loop do not give way and need no frame for it.
  bool givesWayBeforeRead();
  asio::awaitable<void> passTurnBeforeRead();
  // The same pass in its steps, for the coroutine that waits through it
  // most (the wait for a next request or message), so that the pass is
  // awaited in that coroutine's own frame and not in one of
  // passTurnBeforeRead's: beginPassTurn notes where the loop stands and
  // hands back the pass to await; endPassTurn, after it, learns from what
  // the loop ran meanwhile.
  struct TurnPass {
    std::uint64_t turnsBefore = 0;
    asio::awaitable<void> pass;
  };
  TurnPass beginPassTurn();
  void endPassTurn(std::uint64_t turnsBefore);

  // Reads at least one byte, waiting no later than limit when one is given
  // (a read that passes it fails with "i/o timeout"). The orderly end of the
  // stream gives Error::endOfStream(). When received is given, the count is
  // also added to it before the read returns: a caller that hands this
  // awaitable on as its own so keeps its count where it belongs, without a
  // coroutine frame of its own. It must outlive the read.
  asio::awaitable<std::pair<std::size_t, Error>> readSome(asio::mutable_buffer buffer, Clock::time_point limit = {},
                                                          std::size_t* received = nullptr);
  // The same read in its steps, for the coroutine that awaits it most (the
  // wait for a next request or frame), so that it waits in its own frame and
  // pays no frame of readSome's: startRead makes every decision of the read
  // by plain calls and reads at once when that is likely to find bytes (the
  // caller has given way before, as above). When the step's `wait` is
  // valid (the reactor's read, or the turn a read at once gives the loop's
  // other connections), the caller awaits it and hands its outcome to
  // finishRead; otherwise the step's outcome is the read's. received as for
  // readSome.
  struct ReadStep {
    std::pair<std::size_t, Error> outcome;                           // without wait
    asio::awaitable<std::tuple<std::error_code, std::size_t>> wait;  // valid(): await, then finishRead
  };
  ReadStep startRead(asio::mutable_buffer buffer, Clock::time_point limit, std::size_t* received);
  std::pair<std::size_t, Error> finishRead(std::tuple<std::error_code, std::size_t> done, std::size_t* received);
  // Bytes that have already arrived, copied without waiting (0 when none).
  std::size_t readAvailable(asio::mutable_buffer buffer);

  // Writes every byte, in order, or fails. Several buffers leave as one gathered write.
  asio::awaitable<Error> write(asio::const_buffer buffer);
  asio::awaitable<Error> write(std::span<const asio::const_buffer> buffers);

  // The same write in two steps, for a caller that is a coroutine itself:
  // writeNow sends what the socket takes at once, by a plain call; only
  // when that says so does the caller await completeWrite, with the same
  // buffers, for the rest (or for its turn on the loop). A reply that fits
  // the socket so costs no coroutine frame of the connection's.
  struct WriteAttempt {
    Error error;               // the failure, when the write failed at once
    bool rest = false;         // the socket was full: bytes are left to send
    bool giveWay = false;      // all went, and the connection gives way now
    std::size_t next = 0;      // with rest: the first buffer not wholly sent
    std::size_t nextSent = 0;  // and the bytes of it that were
    bool awaits() const { return rest || giveWay; }
  };
  WriteAttempt writeNow(std::span<const asio::const_buffer> buffers);
  asio::awaitable<Error> completeWrite(std::span<const asio::const_buffer> buffers, WriteAttempt attempt);
  // Copies count bytes of the file from offset with sendfile. Gives the bytes
  // sent; fewer than count without an error means the file ended early.
  asio::awaitable<std::pair<std::int64_t, Error>> sendFile(int fileDescriptor, std::int64_t offset, std::int64_t count);

  // Deadline for later writes; Clock::time_point{} clears it. A write that
  // passes it fails with "i/o timeout" and leaves the stream unusable.
  Error setWriteDeadline(Clock::time_point deadline);
  Error clearDeadlines();

  Error closeWrite();
  Error close();
  bool isOpen() const { return descriptor_ >= 0; }

 private:
  // Registers the socket with the reactor, the first time an operation has to wait.
  std::error_code watch();
  // Awaits an operation of the reactor (called with the completion token),
  // no later than limit (Clock::time_point{} means no limit), which gives
  // asio::error::timed_out.
  template <typename Operation>
  asio::awaitable<std::tuple<std::error_code, std::size_t>> awaitWithin(Operation operation, Clock::time_point limit);
  template <typename Operation>
  asio::awaitable<std::tuple<std::error_code, std::size_t>> awaitWithLimit(Operation operation,
                                                                           Clock::time_point limit);
  asio::awaitable<void> giveWay();
  // The loop's other connections run first; then a read at once of count bytes ends.
  asio::awaitable<std::tuple<std::error_code, std::size_t>> giveWayAfterRead(std::size_t count);

  // This connection's errors (tcp_failure.hpp makes their texts).
  Error failure(const char* operation, const char* systemCall, std::error_code code) const;
  Error timeoutFailure(const char* operation) const;
  Error closedFailure(const char* operation) const;

  int descriptor_ = -1;
  // The socket as the reactor knows it; open only once something waited.
  asio::ip::tcp::socket watcher_;
  PeerAddress peer_;
  Clock::time_point writeDeadline_{};
  GiveWayRule giveWayRule_;
};

}  // namespace pier::net
