#include "log/output.hpp"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "log/log.hpp"

namespace pier::log {

namespace {

std::atomic<int> destination{2};
// Waits until the destination takes bytes again. False when it cannot be
// waited on, and the entry is then given up.
bool waitWritable(int descriptor) {
  pollfd writable{descriptor, POLLOUT, 0};
  for (;;) {
    int ready = ::poll(&writable, 1, -1);
    if (ready > 0) return true;  // writable, or an error the write will report
    if (ready < 0 && errno != EINTR) return false;
  }
}

void writeAll(iovec* next, std::size_t count) {
  const int descriptor = destination.load(std::memory_order_relaxed);
  while (count > 0) {
    ssize_t written = ::writev(descriptor, next, static_cast<int>(count));
    if (written > 0) {
      // Step over what went out; a piece may have gone out only in part.
      auto done = static_cast<std::size_t>(written);
      while (count > 0 && done >= next->iov_len) {
        done -= next->iov_len;
        ++next;
        --count;
      }
      if (count > 0) {
        next->iov_base = static_cast<char*>(next->iov_base) + done;
        next->iov_len -= done;
      }
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    // A destination left non-blocking by whoever shares it: the rest of the
    // entry goes out once it has room, as it would on a blocking one.
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitWritable(descriptor)) continue;
    if (written < 0 && errno == EPIPE) {
      // Sockets ignore SIGPIPE process-wide, but a log whose reader has gone
      // still ends the process the way a closed pipe always does.
      std::signal(SIGPIPE, SIG_DFL);
      std::raise(SIGPIPE);
    }
    return;
  }
}

}  // namespace

void setDestination(int fileDescriptor) { destination.store(fileDescriptor); }

void writeOut(iovec* pieces, std::size_t count) { writeAll(pieces, count); }

void writeOut(std::string_view bytes) {
  iovec piece{const_cast<char*>(bytes.data()), bytes.size()};
  writeOut(&piece, 1);
}

}  // namespace pier::log
