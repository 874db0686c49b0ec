#pragma once
// Accepting where the connection will live: every event loop runs one accept
// loop on the shared listening socket and serves what it accepts itself, so
// a new connection costs no hand-off between threads. Only when a loop has
// taken clearly more than its share (the first to wake takes a burst, say)
// does it pass a connection on to the loop that has taken the fewest.

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "http/handler.hpp"
#include "net/error.hpp"
#include "net/listener.hpp"

namespace pier::http {

// The wait after temporary accept failures (out of descriptors, say), shared
// by every loop so that the log shows one sequence: 5ms, 10ms, ... up to 1s,
// each entry once. A successful accept anywhere starts it again at 5 ms.
class AcceptBackOff {
 public:
  using Clock = std::chrono::steady_clock;
  // When to try again after this failure. The first loop to fail once the
  // last wait is over logs the next, longer wait; loops that fail during a
  // wait join it without an entry.
  Clock::time_point failed(const net::Error& error);
  void succeeded();

 private:
  std::mutex lock_;
  std::chrono::milliseconds delay_{0};
  Clock::time_point resumeAt_{};
  // A delay is in force. Read without the lock, so that the accept of every
  // connection does not take a lock shared by all loops.
  std::atomic<bool> waiting_{false};
};

// The first failure that ends serving, from whichever loop meets it.
class ServingFailure {
 public:
  void report(net::Error error);
  net::Error wait();

 private:
  std::mutex lock_;
  std::condition_variable reported_;
  std::optional<net::Error> failure_;
};

// How many connections each loop has taken, so that they spread evenly: a
// connection stays on the loop that accepted it unless that loop is more
// than one ahead of the one with the fewest.
class LoopShares {
 public:
  explicit LoopShares(unsigned loops);
  // The loop that takes the next connection accepted on loop `self`.
  unsigned take(unsigned self);

 private:
  struct alignas(64) Count {
    std::atomic<std::uint64_t> taken{0};
  };
  std::unique_ptr<Count[]> counts_;
  unsigned loops_;
};

// A loop's own executor: what runs on it needs no type-erased one.
using LoopExecutor = asio::io_context::executor_type;

// What the accept loops share. Made before the loops, it outlives them.
struct AcceptShared {
  AcceptShared(const net::Listener& listener, RequestHandler& handler, std::vector<LoopExecutor> loops)
      : listener(listener),
        handler(handler),
        loops(std::move(loops)),
        shares(static_cast<unsigned>(this->loops.size())) {}
  const net::Listener& listener;
  RequestHandler& handler;
  std::vector<LoopExecutor> loops;
  LoopShares shares;
  AcceptBackOff backOff;
  ServingFailure failure;
};

// Starts accepting on loop `self`, which goes on until the listener fails
// for good (the failure is reported) or the loop ends. Callable from any thread.
void startAccepting(AcceptShared& shared, unsigned self);

}  // namespace pier::http
