#include "http/accept_loop.hpp"

#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>
#include <cstring>

#include "http/http_server.hpp"
#include "log/log.hpp"
#include "net/spare_descriptors.hpp"
#include "net/tcp_connection.hpp"

namespace pier::http {

using namespace std::chrono_literals;

AcceptBackOff::Clock::time_point AcceptBackOff::failed(const net::Error& error) {
  std::lock_guard hold(lock_);
  const Clock::time_point now = Clock::now();
  if (waiting_.load(std::memory_order_relaxed) && now < resumeAt_) return resumeAt_;
  delay_ = delay_ == 0ms ? 5ms : std::min<std::chrono::milliseconds>(delay_ * 2, 1s);
  resumeAt_ = now + delay_;
  waiting_.store(true, std::memory_order_relaxed);
  LogFormat("http: Accept error: %v; retrying in %v", error, delay_);
  return resumeAt_;
}

void AcceptBackOff::succeeded() {
  if (!waiting_.load(std::memory_order_relaxed)) return;
  std::lock_guard hold(lock_);
  delay_ = 0ms;
  waiting_.store(false, std::memory_order_relaxed);
}

void ServingFailure::report(net::Error error) {
  std::lock_guard hold(lock_);
  if (!failure_) failure_ = std::move(error);
  reported_.notify_all();
}

net::Error ServingFailure::wait() {
  std::unique_lock hold(lock_);
  reported_.wait(hold, [this] { return failure_.has_value(); });
  return *failure_;
}

LoopShares::LoopShares(unsigned loops) : counts_(std::make_unique<Count[]>(loops)), loops_(loops) {}

unsigned LoopShares::take(unsigned self) {
  unsigned fewest = self;
  std::uint64_t fewestTaken = counts_[self].taken.load(std::memory_order_relaxed);
  const std::uint64_t own = fewestTaken;
  for (unsigned i = 0; i < loops_; ++i) {
    std::uint64_t taken = counts_[i].taken.load(std::memory_order_relaxed);
    if (taken < fewestTaken) fewest = i, fewestTaken = taken;
  }
  unsigned chosen = own > fewestTaken + 1 ? fewest : self;
  counts_[chosen].taken.fetch_add(1, std::memory_order_relaxed);
  return chosen;
}

namespace {

constexpr auto awaitTuple = asio::experimental::as_tuple(asio::use_awaitable);

// How many connections a loop accepts before it lets its other work run.
constexpr unsigned acceptsPerTurn = 32;

void serveAccepted(const asio::any_io_executor& executor, const net::Listener::Accepted& accepted,
                   RequestHandler& handler) {
  asio::ip::tcp::endpoint peer;
  std::memcpy(peer.data(), &accepted.peer, sizeof accepted.peer);
  std::unique_ptr<net::TcpConnection> connection;
  try {
    connection = std::make_unique<net::TcpConnection>(executor, accepted.descriptor, net::PeerAddress(peer));
  } catch (const std::bad_alloc&) {
    ::close(accepted.descriptor);  // out of memory: this connection is dropped, the loop goes on
    return;
  }
  asio::co_spawn(executor, serveConnection(std::move(connection), handler), [](std::exception_ptr) {
    // A failure that escaped the connection (memory ran out, say) ends that
    // connection only; its socket is already closed by unwinding.
  });
}

}  // namespace

asio::awaitable<void> acceptLoop(AcceptShared& shared, unsigned self) {
  const asio::any_io_executor executor = shared.loops[self];
  // Every loop's reactor watches the one listening socket (each loop has an
  // epoll of its own); the listener keeps it, so no loop may close it.
  asio::ip::tcp::acceptor readiness(executor);
  std::error_code assignFailed;
  readiness.assign(asio::ip::tcp::v6(), shared.listener.descriptor(), assignFailed);
  if (assignFailed) {
    shared.failure.report(net::Error::other("accept loop: " + net::lowerOsErrorText(assignFailed.value())));
    co_return;
  }
  struct LeaveOpen {
    asio::ip::tcp::acceptor& acceptor;
    ~LeaveOpen() {
      std::error_code ignored;
      acceptor.release(ignored);
    }
  } leaveOpen{readiness};
  asio::steady_timer pause(executor);
  unsigned acceptedThisTurn = 0;
  for (;;) {
    auto [accepted, error] = shared.listener.accept();
    if (accepted.descriptor >= 0) {
      shared.backOff.succeeded();
      unsigned loop = shared.shares.take(self);
      if (loop == self) {
        serveAccepted(executor, accepted, shared.handler);
      } else {
        // The posted work owns the descriptor and the peer's address; the
        // handler and the loops live as long as the process serves.
        asio::post(shared.loops[loop], [target = shared.loops[loop], connection = accepted, &handler = shared.handler] {
          serveAccepted(target, connection, handler);
        });
      }
      // A loop takes a burst in turns of a few connections: enough that a
      // thousand clients connecting at once are all taken within a few
      // passes of the loop, however busy it is with the connections it has;
      // few enough that those connections and the other loops go on between
      // turns. (A turn of one connection per pass left clients unserved for
      // seconds behind a thousand busy connections.)
      if (++acceptedThisTurn == acceptsPerTurn) {
        acceptedThisTurn = 0;
        co_await asio::post(executor, asio::use_awaitable);
      }
      continue;
    }
    acceptedThisTurn = 0;
    if (!error) {
      // Nothing waiting: sleep until the listener is readable. The readiness
      // is an edge, so every accept above runs until the queue is empty.
      auto [waitFailed] = co_await readiness.async_wait(asio::socket_base::wait_read, awaitTuple);
      if (waitFailed) {
        shared.failure.report(net::Error::other("accept loop: " + net::lowerOsErrorText(waitFailed.value())));
        co_return;
      }
      continue;
    }
    if (!net::isTemporaryAcceptFailure(error.code())) {
      shared.failure.report(error);
      co_return;
    }
    if (error.code() == EMFILE || error.code() == ENFILE) net::releaseSpareDescriptors();
    pause.expires_at(shared.backOff.failed(error));
    co_await pause.async_wait(awaitTuple);
  }
}

}  // namespace pier::http
