#pragma once
// One asio::io_context per core, each run by one thread for the life of the
// process. Each loop accepts connections itself, and a connection lives on
// the loop that accepted it, so it needs no locks.

#include <asio.hpp>

#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "net/error.hpp"

namespace pier::net {

class EventLoops {
 public:
  // Starts count loops; 0 means one per CPU the process may run on. Fails,
  // with the platform's text, when a loop's reactor or thread cannot be made
  // (descriptors or memory ran out); the loops already started are stopped.
  static std::pair<std::unique_ptr<EventLoops>, Error> start(unsigned count = 0);
  ~EventLoops();
  EventLoops(const EventLoops&) = delete;
  EventLoops& operator=(const EventLoops&) = delete;

  asio::io_context& loop(unsigned index) { return loops_[index]->context; }
  unsigned size() const { return static_cast<unsigned>(loops_.size()); }

 private:
  EventLoops() = default;
  void addLoop();

  struct Loop {
    // One thread runs each loop, and a socket's operations are started only
    // by the coroutine of its connection, on that thread: the reactor needs
    // no lock per socket operation. Other threads still post to the loop (a
    // connection handed over by another loop's accept), so its queue keeps
    // its lock.
    asio::io_context context{ASIO_CONCURRENCY_HINT_UNSAFE_IO};
    asio::executor_work_guard<asio::io_context::executor_type> keepRunning{context.get_executor()};
    std::thread thread;
  };
  std::vector<std::unique_ptr<Loop>> loops_;
};

}  // namespace pier::net
