#include "http/accept_loop.hpp"

#include <unistd.h>

#include <cstring>

#include "http/connection_coroutines.hpp"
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

// How many connections a loop accepts before it lets its other work run.
constexpr unsigned acceptsPerTurn = 32;

// A loop that can no longer watch the listener stops serving with this.
net::Error acceptLoopFailure(std::error_code failed) {
  return net::Error::other("accept loop: " + net::lowerOsErrorText(failed.value()));
}

// Serves an accepted connection on `loop`, from that loop's own thread, on
// one of its kept connection coroutines. Out of memory, the connection is
// dropped and the loop goes on.
void serveAccepted(const LoopExecutor& loop, const net::Listener::Accepted& accepted, RequestHandler& handler) {
  asio::ip::tcp::endpoint peer;
  std::memcpy(peer.data(), &accepted.peer, sizeof accepted.peer);
  std::unique_ptr<net::TcpConnection> connection;
  try {
    connection = std::make_unique<net::TcpConnection>(loop, accepted.descriptor, net::PeerAddress(peer));
  } catch (const std::bad_alloc&) {
    ::close(accepted.descriptor);
    return;
  }
  try {
    ConnectionCoroutines::of(loop).serve(std::move(connection), handler);
  } catch (const std::bad_alloc&) {
    // The connection, moved or not, has closed its socket as it went.
  }
}

// Serves an accepted connection on the loop whose turn it is: this one, or
// (when this one has taken clearly more than its share) another, by a post
// that owns the descriptor and the peer's address; the handler and the loops
// live as long as the process serves.
void handOut(AcceptShared& shared, unsigned self, const net::Listener::Accepted& accepted) {
  unsigned loop = shared.shares.take(self);
  if (loop == self) {
    serveAccepted(shared.loops[self], accepted, shared.handler);
    return;
  }
  try {
    asio::post(shared.loops[loop], [target = shared.loops[loop], connection = accepted, &handler = shared.handler] {
      serveAccepted(target, connection, handler);
    });
  } catch (const std::bad_alloc&) {
    ::close(accepted.descriptor);
  }
}

// One loop's accepting, in plain steps on the loop's reactor: accept what is
// queued, then wait for the listener to be readable again. No coroutine: a
// step is a handler that owns this state and hands it on to the next wait,
// so the state lives exactly as long as the loop has a step of it pending
// (a loop that ends with one pending destroys it with the handler). The
// reactor's wait is typed with the loop's own executor, so waking for a
// connection goes through no type-erased executor.
class LoopAcceptor {
 public:
  LoopAcceptor(AcceptShared& shared, unsigned self)
      : shared_(shared), self_(self), readiness_(shared.loops[self]), pause_(shared.loops[self]) {}
  ~LoopAcceptor() {
    // The listener keeps the socket, so no loop may close it.
    std::error_code ignored;
    readiness_.release(ignored);
  }
  LoopAcceptor(const LoopAcceptor&) = delete;
  LoopAcceptor& operator=(const LoopAcceptor&) = delete;

  // Every loop's reactor watches the one listening socket (each loop has an
  // epoll of its own).
  std::error_code watchListener() {
    std::error_code failed;
    readiness_.assign(asio::ip::tcp::v6(), shared_.listener.descriptor(), failed);
    return failed;
  }

  // The next step, run by the loop when what it waited for came.
  struct Step {
    std::unique_ptr<LoopAcceptor> acceptor;
    bool afterListenerWait = false;
    void operator()() { acceptSome(std::move(acceptor)); }
    void operator()(std::error_code failed) {
      // Only the listener's wait can fail for good; the pause after a
      // temporary failure just ends.
      if (failed && afterListenerWait) {
        acceptor->shared_.failure.report(acceptLoopFailure(failed));
        return;
      }
      acceptSome(std::move(acceptor));
    }
  };

  static void acceptSome(std::unique_ptr<LoopAcceptor> acceptor) {
    LoopAcceptor& self = *acceptor;
    AcceptShared& shared = self.shared_;
    // A loop takes a burst in turns of a few connections: enough that a
    // thousand clients connecting at once are all taken within a few passes
    // of the loop, however busy it is with the connections it has; few
    // enough that those connections and the other loops go on between
    // turns. (A turn of one connection per pass left clients unserved for
    // seconds behind a thousand busy connections.)
    for (unsigned taken = 0; taken < acceptsPerTurn; ++taken) {
      auto [accepted, error] = shared.listener.accept();
      if (accepted.descriptor >= 0) {
        shared.backOff.succeeded();
        handOut(shared, self.self_, accepted);
        continue;
      }
      if (!error) {
        // Nothing waiting: sleep until the listener is readable. The
        // readiness is an edge, so every accept above runs until the queue
        // is empty.
        self.readiness_.async_wait(asio::socket_base::wait_read, Step{std::move(acceptor), true});
        return;
      }
      if (!net::isTemporaryAcceptFailure(error.code())) {
        shared.failure.report(error);
        return;
      }
      if (error.code() == EMFILE || error.code() == ENFILE) net::releaseSpareDescriptors();
      self.pause_.expires_at(shared.backOff.failed(error));
      self.pause_.async_wait(Step{std::move(acceptor)});
      return;
    }
    asio::post(shared.loops[self.self_], Step{std::move(acceptor)});
  }

 private:
  AcceptShared& shared_;
  const unsigned self_;
  asio::basic_socket_acceptor<asio::ip::tcp, LoopExecutor> readiness_;
  asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>, LoopExecutor>
      pause_;
};

}  // namespace

void startAccepting(AcceptShared& shared, unsigned self) {
  // The listener is watched and accepted from on the loop's own thread: its
  // reactor takes no lock.
  asio::post(shared.loops[self], [&shared, self] {
    try {
      auto acceptor = std::make_unique<LoopAcceptor>(shared, self);
      if (std::error_code failed = acceptor->watchListener()) {
        shared.failure.report(acceptLoopFailure(failed));
        return;
      }
      LoopAcceptor::acceptSome(std::move(acceptor));
    } catch (const std::bad_alloc&) {
      shared.failure.report(net::Error::other("accept loop: out of memory", ENOMEM));
    }
  });
}

}  // namespace pier::http
