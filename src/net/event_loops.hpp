#pragma once
// One asio::io_context per core, each run by one thread for the life of the
// process. The accept loop hands each new connection to the next loop in turn;
// the connection then lives on that loop alone, so it needs no locks.

#include <asio.hpp>

#include <memory>
#include <thread>
#include <vector>

namespace pier::net {

class EventLoops {
 public:
  // count 0 means one loop per CPU the process may run on.
  explicit EventLoops(unsigned count = 0);
  ~EventLoops();
  EventLoops(const EventLoops&) = delete;
  EventLoops& operator=(const EventLoops&) = delete;

  asio::io_context& next();
  unsigned size() const { return static_cast<unsigned>(loops_.size()); }

 private:
  struct Loop {
    asio::io_context context{1};  // one thread runs each loop: no internal locking
    asio::executor_work_guard<asio::io_context::executor_type> keepRunning{context.get_executor()};
    std::thread thread;
  };
  std::vector<std::unique_ptr<Loop>> loops_;
  unsigned nextLoop_ = 0;
};

}  // namespace pier::net
