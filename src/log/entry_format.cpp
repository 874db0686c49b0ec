/*
 * Builds the text of a log entry in an EntryBuffer: a cached time stamp first, then the operands
 * laid out by style, then a closing line feed where one is lacking. Text operands of copyLimit
 * bytes or more are only referenced by the buffer, so they must stay alive until the entry has
 * been written. Stamps and numbers are short enough to be copied, which is why temporaries may be
 * passed for them.
 */
#include "log/entry_format.hpp"

#include <cstdio>
#include <ctime>

namespace pier::log {

namespace {

// Local time stamps are made once per second per thread; localtime_r is far
// too slow to run for every entry.
struct CachedStamp {
  // No real clock reading equals this, so the first entry of a thread formats its stamp.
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

// Any character after "%" other than "%" takes the next operand; the operand's kind, not the
// letter, decides how it prints. Surplus operands are ignored, and a verb without one leaves a
// mark: "%d of %d" with only 3 gives "3 of %!d(MISSING)".
void appendFormatted(EntryBuffer& out, std::string_view format, std::span<const Operand> operands) {
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    // The literal text up to the next verb goes in as one piece.
    std::size_t percent = format.find('%', i);
    // A lone "%" at the very end is no verb and is copied as it stands, so the read of the verb
    // below stays in bounds.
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
  // Negating in unsigned arithmetic also works for INT64_MIN, whose magnitude does not fit a
  // signed 64-bit integer.
  std::uint64_t n =
      nanoseconds < 0 ? 0 - static_cast<std::uint64_t>(nanoseconds) : static_cast<std::uint64_t>(nanoseconds);
  // Whole units with a trimmed decimal fraction: 1.5s, 640ms, 250µs.
  auto fraction = [](std::uint64_t value, std::uint64_t unit) {
    std::string text = std::to_string(value / unit);
    std::uint64_t rest = value % unit;
    if (rest != 0) {
      // Adding the unit puts a 1 in front that keeps the leading zeros: for 1050 ns, rest 50
      // becomes "1050", then "050", and trimmed "05", giving 1.05µs.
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
  // Zero minutes are printed once there are hours, so 3600 seconds read 1h0m0s.
  if (hours > 0 || minutes > 0) text += std::to_string(minutes) + "m";
  // The remainder within the minute is taken in nanoseconds to keep the fraction: 90.5 seconds
  // leave 30500000000, printed as 1m30.5s.
  text += fraction(n % 60000000000, 1000000000) + "s";
  return text;
}

void formatEntry(EntryBuffer& entry, Style style, std::string_view format, std::span<const Operand> operands) {
  entry.clear();
  // The clock is read first, before any formatting.
  appendStamp(entry);
  switch (style) {
    case Style::line:
      for (std::size_t i = 0; i < operands.size(); ++i) {
        if (i > 0) entry.append(' ');
        appendOperand(entry, operands[i]);
      }
      // Added even when the last operand ends with a line feed, which then leaves an empty line.
      entry.append('\n');
      break;
    case Style::format:
      appendFormatted(entry, format, operands);
      break;
    case Style::fatal:
      for (std::size_t i = 0; i < operands.size(); ++i) {
        // A text operand brings its own spacing: "code ", 3, 4 prints as "code 3 4", the one added
        // space standing between the numbers.
        bool bothNonText =
            i > 0 && operands[i - 1].kind != Operand::Kind::text && operands[i].kind != Operand::Kind::text;
        if (bothNonText) entry.append(' ');
        appendOperand(entry, operands[i]);
      }
      break;
  }
  if (!entry.endsWithLineFeed()) entry.append('\n');
}

}  // namespace pier::log
