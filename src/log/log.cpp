#include "log/log.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace pier::log {

namespace {

std::mutex outputLock;
std::atomic<int> destination{2};

// Local time stamps are made once per second per thread; localtime_r is far
// too slow to run for every entry.
struct CachedStamp {
  std::int64_t second = INT64_MIN;
  std::string text;
};

void appendStamp(std::string& out) {
  thread_local CachedStamp cached;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec != cached.second) {
    cached.second = now.tv_sec;
    cached.text.clear();
    formatTimestamp(now.tv_sec, cached.text);
  }
  out += cached.text;
}

void appendOperand(std::string& out, const Operand& value) {
  switch (value.kind) {
    case Operand::Kind::text:
    case Operand::Kind::error:
      out += value.text;
      break;
    case Operand::Kind::integer:
      out += std::to_string(value.number);
      break;
    case Operand::Kind::duration:
      out += formatDuration(value.number);
      break;
  }
}

void appendFormatted(std::string& out, std::string_view format, std::span<const Operand> operands) {
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    char verb = format[++i];
    if (verb == '%') {
      out += '%';
    } else if (next < operands.size()) {
      appendOperand(out, operands[next++]);
    } else {
      out += "%!";
      out += verb;
      out += "(MISSING)";
    }
  }
}

// Entries are short and come from every loop at once: waiting a moment for
// the lock costs less than sleeping in the kernel and being woken again.
void lockOutput() {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    if (outputLock.try_lock()) return;
    __builtin_ia32_pause();
  }
  outputLock.lock();
}

void writeWhole(std::string_view entry) {
  lockOutput();
  std::lock_guard hold(outputLock, std::adopt_lock);
  const char* data = entry.data();
  std::size_t left = entry.size();
  while (left > 0) {
    ssize_t written = ::write(destination.load(std::memory_order_relaxed), data, left);
    if (written > 0) {
      data += written;
      left -= static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno == EPIPE) {
      // Sockets ignore SIGPIPE process-wide, but a log whose reader has gone
      // still ends the process the way a closed pipe always does.
      std::signal(SIGPIPE, SIG_DFL);
      std::raise(SIGPIPE);
    }
    return;  // a failed log write is dropped
  }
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
  std::uint64_t n = nanoseconds < 0 ? 0 - static_cast<std::uint64_t>(nanoseconds) : static_cast<std::uint64_t>(nanoseconds);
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
  // The clock is read first, before any formatting.
  thread_local std::string entry;
  entry.clear();
  appendStamp(entry);
  switch (style) {
    case Style::line:
      for (std::size_t i = 0; i < operands.size(); ++i) {
        if (i > 0) entry += ' ';
        appendOperand(entry, operands[i]);
      }
      entry += '\n';
      break;
    case Style::format:
      appendFormatted(entry, format, operands);
      break;
    case Style::fatal:
      for (std::size_t i = 0; i < operands.size(); ++i) {
        bool bothNonText = i > 0 && operands[i - 1].kind != Operand::Kind::text &&
                           operands[i].kind != Operand::Kind::text;
        if (bothNonText) entry += ' ';
        appendOperand(entry, operands[i]);
      }
      break;
  }
  if (entry.empty() || entry.back() != '\n') entry += '\n';
  writeWhole(entry);
  // A huge payload must not pin its memory to this thread for good.
  if (entry.capacity() > 65536) std::string().swap(entry);
}

[[noreturn]] void exitFatal() { _exit(1); }

}  // namespace pier::log
