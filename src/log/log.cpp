#include "log/log.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <new>
#include <vector>

namespace pier::log {

namespace {

std::atomic<int> destination{2};

// An entry as it is assembled: small pieces are copied into a reused scratch
// string, large operands (a received payload of many megabytes) are only
// pointed at, and the whole goes out in one gathered write. So an entry never
// needs memory in proportion to its payload.
class EntryBuffer {
 public:
  static constexpr std::size_t copyLimit = 4096;

  void clear() {
    scratch_.clear();
    pieces_.clear();
    scratchStart_ = 0;
  }
  void append(char c) { scratch_ += c; }
  void append(std::string_view text) {
    if (text.size() < copyLimit) {
      scratch_ += text;
      return;
    }
    closeScratchPiece();
    pieces_.push_back({text.data(), 0, text.size()});
    scratchStart_ = scratch_.size();
  }
  // True when every byte lies in scratch_: the entry can then be copied
  // cheaply and outlive the operands it was made from.
  bool isCopiedWhole() const { return pieces_.empty(); }
  std::string_view copiedBytes() const { return scratch_; }
  bool endsWithLineFeed() const {
    // Bytes copied after the last large operand come last; else that operand does.
    if (scratch_.size() > scratchStart_ || pieces_.empty()) return !scratch_.empty() && scratch_.back() == '\n';
    const Piece& last = pieces_.back();
    return last.external[last.length - 1] == '\n';
  }
  // The pieces in order, as buffers for writev.
  std::size_t gather(iovec* out, std::size_t most) {
    closeScratchPiece();
    std::size_t count = 0;
    for (const Piece& piece : pieces_) {
      if (count == most) break;
      const char* base = piece.external != nullptr ? piece.external : scratch_.data() + piece.offset;
      out[count++] = {const_cast<char*>(base), piece.length};
    }
    return count;
  }
  // A huge entry must not pin its memory to this thread for good.
  void trim() {
    if (scratch_.capacity() > 65536) std::string().swap(scratch_);
  }

 private:
  struct Piece {
    const char* external;  // null: the piece lies in scratch_ at offset
    std::size_t offset;
    std::size_t length;
  };
  void closeScratchPiece() {
    if (scratch_.size() > scratchStart_) pieces_.push_back({nullptr, scratchStart_, scratch_.size() - scratchStart_});
    scratchStart_ = scratch_.size();
  }
  std::string scratch_;
  std::vector<Piece> pieces_;
  std::size_t scratchStart_ = 0;  // where the copied bytes not yet in a piece begin
};

// Local time stamps are made once per second per thread; localtime_r is far
// too slow to run for every entry.
struct CachedStamp {
  std::int64_t second = INT64_MIN;
  std::string text;
};

void appendStamp(EntryBuffer& out) {
  thread_local CachedStamp cached;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec != cached.second) {
    cached.second = now.tv_sec;
    cached.text.clear();
    formatTimestamp(now.tv_sec, cached.text);
  }
  out.append(std::string_view(cached.text));
}

void appendOperand(EntryBuffer& out, const Operand& value) {
  switch (value.kind) {
    case Operand::Kind::text:
    case Operand::Kind::error:
      out.append(value.text);
      break;
    case Operand::Kind::integer:
      out.append(std::string_view(std::to_string(value.number)));
      break;
    case Operand::Kind::duration:
      out.append(std::string_view(formatDuration(value.number)));
      break;
  }
}

void appendFormatted(EntryBuffer& out, std::string_view format, std::span<const Operand> operands) {
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    // The literal text up to the next verb goes in as one piece.
    std::size_t percent = format.find('%', i);
    if (percent == std::string_view::npos || percent + 1 == format.size()) {
      out.append(format.substr(i));
      return;
    }
    if (percent > i) out.append(format.substr(i, percent - i));
    i = percent;
    char verb = format[++i];
    if (verb == '%') {
      out.append('%');
    } else if (next < operands.size()) {
      appendOperand(out, operands[next++]);
    } else {
      out.append(std::string_view("%!"));
      out.append(verb);
      out.append(std::string_view("(MISSING)"));
    }
  }
}

// Writes the pieces whole, however many writes that takes. A failed log
// write is dropped.
void writeAll(iovec* next, std::size_t count) {
  while (count > 0) {
    ssize_t written = ::writev(destination.load(std::memory_order_relaxed), next, static_cast<int>(count));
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
    if (written < 0 && errno == EPIPE) {
      // Sockets ignore SIGPIPE process-wide, but a log whose reader has gone
      // still ends the process the way a closed pipe always does.
      std::signal(SIGPIPE, SIG_DFL);
      std::raise(SIGPIPE);
    }
    return;
  }
}

void writeBytes(std::string_view bytes) {
  iovec piece{const_cast<char*>(bytes.data()), bytes.size()};
  writeAll(&piece, 1);
}

// Entries leave one write each, and one thread writes at a time, so that
// entries never interleave on any destination. A thread that finds another
// writing does not wait for it: it leaves a copy of its (small) entry, and
// the writing thread writes that too, in a write of its own, before its turn
// ends. The writes are the same either way, but an event loop that has
// connections to serve does not sit idle behind another loop's write.
//
// An entry is left only while little is waiting; past that, and for entries
// that point at their operands (a large payload the caller reuses once the
// call returns) or that must be out before the call returns (a fatal one),
// the thread waits for its turn. So a destination that blocks (a full pipe)
// still holds every writer back, as a single lock would.
struct WaitingEntries {
  std::string bytes;
  std::vector<std::size_t> ends;  // where each entry ends in bytes
  void clear() {
    bytes.clear();
    ends.clear();
  }
};

constexpr std::size_t waitingLimit = 64 * 1024;

std::mutex turnLock;  // guards the three below; held for a copy at most
std::condition_variable turnEnded;
bool someoneWrites = false;
WaitingEntries waiting;

// A hint to the CPU that this thread waits in a loop; nothing on CPUs that
// have no such hint.
inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  asm volatile("yield");
#endif
}

// The lock is held for a copy of an entry at most: waiting a moment for it
// costs far less than sleeping in the kernel and being woken again.
std::unique_lock<std::mutex> lockTurns() {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (turnLock.try_lock()) return std::unique_lock(turnLock, std::adopt_lock);
    spinPause();
  }
  return std::unique_lock(turnLock);
}

// Writes what others left, batch by batch, until nothing waits; then ends
// this thread's turn. The batch is swapped out, so no one waits on the lock
// while it is written.
void writeWaitingThenEndTurn() {
  thread_local WaitingEntries batch;
  for (;;) {
    {
      auto lock = lockTurns();
      if (waiting.ends.empty()) {
        someoneWrites = false;
        break;
      }
      std::swap(batch, waiting);
    }
    std::size_t start = 0;
    for (std::size_t end : batch.ends) {
      writeBytes(std::string_view(batch.bytes).substr(start, end - start));
      start = end;
    }
    batch.clear();
  }
  turnEnded.notify_all();
}

// True when the entry was left for the thread that writes; false when this
// thread now has its turn.
bool leaveOrTakeTurn(const EntryBuffer& entry, bool mayLeave) {
  auto lock = lockTurns();
  if (someoneWrites && mayLeave && entry.isCopiedWhole() &&
      waiting.bytes.size() + entry.copiedBytes().size() <= waitingLimit) {
    waiting.bytes += entry.copiedBytes();
    waiting.ends.push_back(waiting.bytes.size());
    return true;
  }
  turnEnded.wait(lock, [] { return !someoneWrites; });
  someoneWrites = true;
  return false;
}

void writeWhole(EntryBuffer& entry, bool mayLeave) {
  if (leaveOrTakeTurn(entry, mayLeave)) return;
  iovec pieces[64];
  std::size_t count = entry.gather(pieces, 64);
  writeAll(pieces, count);
  writeWaitingThenEndTurn();
}

}  // namespace

void formatTimestamp(std::int64_t unixSeconds, std::string& out) {
  time_t seconds = static_cast<time_t>(unixSeconds);
  tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  int length = std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  out.append(text, static_cast<std::size_t>(length));
}

std::string formatDuration(std::int64_t nanoseconds) {
  if (nanoseconds == 0) return "0s";
  std::string sign = nanoseconds < 0 ? "-" : "";
  std::uint64_t n =
      nanoseconds < 0 ? 0 - static_cast<std::uint64_t>(nanoseconds) : static_cast<std::uint64_t>(nanoseconds);
  // Whole units with a trimmed decimal fraction: 1.5s, 640ms, 250µs.
  auto fraction = [](std::uint64_t value, std::uint64_t unit) {
    std::string text = std::to_string(value / unit);
    std::uint64_t rest = value % unit;
    if (rest != 0) {
      std::string digits = std::to_string(rest + unit).substr(1);  // zero-padded
      while (!digits.empty() && digits.back() == '0') digits.pop_back();
      text += "." + digits;
    }
    return text;
  };
  if (n < 1000) return sign + std::to_string(n) + "ns";
  if (n < 1000000) return sign + fraction(n, 1000) + "µs";
  if (n < 1000000000) return sign + fraction(n, 1000000) + "ms";
  std::uint64_t totalSeconds = n / 1000000000;
  std::uint64_t hours = totalSeconds / 3600, minutes = totalSeconds / 60 % 60;
  std::string text = sign;
  if (hours > 0) text += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) text += std::to_string(minutes) + "m";
  text += fraction(n % 60000000000, 1000000000) + "s";
  return text;
}

void setDestination(int fileDescriptor) { destination.store(fileDescriptor); }

void writeEntry(Style style, std::string_view format, std::span<const Operand> operands) {
  // Logging never fails its caller: an entry that cannot be put together
  // (memory ran out) is dropped like one that cannot be written.
  try {
    // The clock is read first, before any formatting.
    thread_local EntryBuffer entry;
    entry.clear();
    appendStamp(entry);
    switch (style) {
      case Style::line:
        for (std::size_t i = 0; i < operands.size(); ++i) {
          if (i > 0) entry.append(' ');
          appendOperand(entry, operands[i]);
        }
        entry.append('\n');
        break;
      case Style::format:
        appendFormatted(entry, format, operands);
        break;
      case Style::fatal:
        for (std::size_t i = 0; i < operands.size(); ++i) {
          bool bothNonText =
              i > 0 && operands[i - 1].kind != Operand::Kind::text && operands[i].kind != Operand::Kind::text;
          if (bothNonText) entry.append(' ');
          appendOperand(entry, operands[i]);
        }
        break;
    }
    if (!entry.endsWithLineFeed()) entry.append('\n');
    // A fatal entry must be out before the process ends.
    writeWhole(entry, style != Style::fatal);
    entry.trim();
  } catch (const std::bad_alloc&) {
  }
}

[[noreturn]] void exitFatal() { _exit(1); }

}  // namespace pier::log
