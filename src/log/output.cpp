#include "log/output.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>

#include "log/log.hpp"
#include "log/terminal_escape.hpp"

namespace pier::log {

namespace {

std::atomic<int> destination{2};
// Whether the destination is a terminal, learnt once when it is set: for
// standard error as the process starts.
std::atomic<bool> toTerminal{::isatty(2) == 1};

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

// Inlined into writeOut by force, as the one write of every entry; it has
// a second caller only on a terminal.
[[gnu::always_inline]] inline void writeAll(iovec* next, std::size_t count) {
  const int descriptor = destination.load(std::memory_order_relaxed);
  while (count > 0) {
    // The common entry is one piece, and a plain write spares the kernel a
    // vector to copy in and step through.
    ssize_t written = count == 1 ? ::write(descriptor, next->iov_base, next->iov_len)
                                 : ::writev(descriptor, next, static_cast<int>(count));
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

// The entry escaped, in slices, so that a huge payload needs no copy of its
// size; the turn is this thread's throughout, so the slices still leave as
// the one entry, with nothing between them.
void writeEscaped(const iovec* pieces, std::size_t count) {
  constexpr std::size_t slice = 16 * 1024;
  thread_local std::string escaped;
  TerminalEscaper escaper;
  auto flush = [] {
    if (escaped.empty()) return;
    iovec piece{escaped.data(), escaped.size()};
    writeAll(&piece, 1);
    escaped.clear();
  };
  escaped.clear();
  for (std::size_t i = 0; i < count; ++i) {
    std::string_view bytes(static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len);
    while (!bytes.empty()) {
      std::size_t take = std::min(bytes.size(), slice);
      escaper.feed(bytes.substr(0, take), escaped);
      bytes.remove_prefix(take);
      if (escaped.size() >= slice) flush();
    }
  }
  escaper.finish(escaped);
  flush();
}

}  // namespace

void setDestination(int fileDescriptor) {
  destination.store(fileDescriptor);
  toTerminal.store(::isatty(fileDescriptor) == 1);
}

void writeOut(iovec* pieces, std::size_t count) {
  if (toTerminal.load(std::memory_order_relaxed)) [[unlikely]] {
    writeEscaped(pieces, count);
    return;
  }
  writeAll(pieces, count);
}

void writeOut(std::string_view bytes) {
  iovec piece{const_cast<char*>(bytes.data()), bytes.size()};
  writeOut(&piece, 1);
}

}  // namespace pier::log
