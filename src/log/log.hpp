#pragma once
// The process log: one entry per call, on standard error, each beginning with
// the local date and time ("2024/03/03 21:05:07 "). Formatting happens outside
// any lock (entry_format); the finished entry leaves in one write of its own,
// one thread writing at a time (write_turns); the write goes on until every
// byte is out, escaped when standard error is a terminal (output).
//
//   LogLine(a, b, ...)        operands in default form, one space between each
//   LogFormat(fmt, a, ...)    %s, %d and %v replaced by the operands in order
//   LogFatal(a, ...)          like LogLine, but a space only between two
//                             non-text operands; then exit status 1

#include <chrono>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace pier::log {

// One operand, already reduced to what the log prints.
struct Operand {
  enum class Kind { text, integer, duration, error } kind;
  std::string_view text;    // text, bytes and error messages
  std::int64_t number = 0;  // integers; durations in nanoseconds
};

template <typename T>
concept HasMessage = requires(const T& value) {
  { value.message() } -> std::convertible_to<std::string_view>;
};

inline Operand operand(std::string_view text) { return {Operand::Kind::text, text}; }
inline Operand operand(const char* text) { return {Operand::Kind::text, text}; }
inline Operand operand(const std::string& text) { return {Operand::Kind::text, text}; }
inline Operand operand(std::span<const char> bytes) {
  return {Operand::Kind::text, std::string_view(bytes.data(), bytes.size())};
}
inline Operand operand(const std::vector<char>& bytes) {
  return {Operand::Kind::text, std::string_view(bytes.data(), bytes.size())};
}
template <std::integral T>
requires(!std::same_as<T, char> && !std::same_as<T, bool>) Operand operand(T value) {
  return {Operand::Kind::integer, {}, static_cast<std::int64_t>(value)};
}
template <typename Rep, typename Period>
Operand operand(std::chrono::duration<Rep, Period> span) {
  return {Operand::Kind::duration,
          {},
          static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(span).count())};
}
template <HasMessage E>
Operand operand(const E& error) {
  return {Operand::Kind::error, std::string_view(error.message())};
}

enum class Style { line, format, fatal };
void writeEntry(Style style, std::string_view format, std::span<const Operand> operands);
[[noreturn]] void exitFatal();

// The 20-character stamp of a wall-clock second in the local time zone.
void formatTimestamp(std::int64_t unixSeconds, std::string& out);
// A time span as the log prints it: 5ms, 1s, 1.5s, 250µs, 2m0s.
std::string formatDuration(std::int64_t nanoseconds);

// Where entries go; standard error unless a test points it elsewhere. Whether
// it is a terminal is learnt here, once (for standard error, at start).
void setDestination(int fileDescriptor);

}  // namespace pier::log

namespace pier {

template <typename... Args>
void LogLine(const Args&... args) {
  const log::Operand operands[] = {log::operand(args)..., log::operand("")};
  log::writeEntry(log::Style::line, {}, std::span(operands, sizeof...(Args)));
}

template <typename... Args>
void LogFormat(std::string_view format, const Args&... args) {
  const log::Operand operands[] = {log::operand(args)..., log::operand("")};
  log::writeEntry(log::Style::format, format, std::span(operands, sizeof...(Args)));
}

template <typename... Args>
[[noreturn]] void LogFatal(const Args&... args) {
  const log::Operand operands[] = {log::operand(args)..., log::operand("")};
  log::writeEntry(log::Style::fatal, {}, std::span(operands, sizeof...(Args)));
  log::exitFatal();
}

}  // namespace pier
