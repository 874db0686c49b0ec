#include "net/event_loops.hpp"

#include <sched.h>

#include <cerrno>
#include <new>
#include <system_error>

namespace pier::net {

namespace {

// Asio makes a loop's reactor (an epoll and an eventfd descriptor) when the
// loop first meets a socket or a timer. Made then, it would fail exactly when
// descriptors run out; made now, it is there for good.
void prepareReactor(asio::io_context& context) {
  asio::ip::tcp::socket socket(context);
  asio::steady_timer timer(context);
}

// The CPUs this process may run on (taskset narrows them), not all the machine has.
unsigned usableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

void runForever(asio::io_context& context) {
  for (;;) {
    try {
      context.run();
      return;
    } catch (...) {
      // A failure that escaped one connection's handler must not stop the
      // loop that serves all the others.
    }
  }
}

}  // namespace

std::pair<std::unique_ptr<EventLoops>, Error> EventLoops::start(unsigned count) {
  if (count == 0) count = usableCpus();
  std::unique_ptr<EventLoops> loops(new EventLoops());
  try {
    for (unsigned i = 0; i < count; ++i) loops->addLoop();
  } catch (const std::system_error& failure) {
    return {nullptr, Error::other("event loop: " + lowerOsErrorText(failure.code().value()), failure.code().value())};
  } catch (const std::bad_alloc&) {
    return {nullptr, Error::other("event loop: " + lowerOsErrorText(ENOMEM), ENOMEM)};
  }
  return {std::move(loops), Error()};
}

void EventLoops::addLoop() {
  auto loop = std::make_unique<Loop>();
  prepareReactor(loop->context);
  loops_.reserve(loops_.size() + 1);  // so that the push below cannot fail after the thread started
  loop->thread = std::thread([context = &loop->context] { runForever(*context); });
  loops_.push_back(std::move(loop));
}

EventLoops::~EventLoops() {
  for (auto& loop : loops_) {
    loop->keepRunning.reset();
    loop->context.stop();
  }
  for (auto& loop : loops_) {
    if (loop->thread.joinable()) loop->thread.join();
  }
}

}  // namespace pier::net
