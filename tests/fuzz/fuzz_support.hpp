#pragma once
// What every fuzz target shares: a property check that stops the run with a
// readable message, and a reader that turns the fuzzer's bytes into choices.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace pier::fuzz {

[[noreturn]] inline void propertyFailed(const char* property, const char* file, int line) {
  std::fprintf(stderr, "\nproperty failed: %s\n  at %s:%d\n", property, file, line);
  std::abort();
}

#define FUZZ_CHECK(condition)                                                       \
  do {                                                                              \
    if (!(condition)) ::pier::fuzz::propertyFailed(#condition, __FILE__, __LINE__); \
  } while (0)

// For the targets' own byte loops (masking a built frame, filling a
// payload): left out of coverage tracing, which would slow them many times
// over and steer the fuzzer by the harness instead of by the code under test.
#define FUZZ_UNTRACED __attribute__((no_sanitize("coverage")))

// The input as a stream of decisions; once it runs dry every choice is 0, so
// a short input is still a complete (small) case.
class Choices {
 public:
  Choices(const std::uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  bool empty() const { return rest_.empty(); }
  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  std::uint64_t number(int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | byte();
    return value;
  }
  // 0 to count - 1.
  std::size_t below(std::size_t count) { return count == 0 ? 0 : static_cast<std::size_t>(number(2) % count); }
  bool flag() { return (byte() & 1) != 0; }
  // Up to count bytes.
  std::string_view take(std::size_t count) {
    std::string_view taken = rest_.substr(0, count);
    rest_.remove_prefix(taken.size());
    return taken;
  }
  // A piece of text up to the next 0xFF byte (which is dropped): lets one
  // input carry several strings that mutate independently.
  std::string_view piece() {
    std::size_t end = rest_.find('\xFF');
    std::string_view taken = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return taken;
  }
  std::string_view rest() {
    std::string_view all = rest_;
    rest_ = {};
    return all;
  }

 private:
  std::string_view rest_;
};

// Increasing cut points inside a text of the given size, drawn from a seed:
// where a byte stream is split before it reaches the code under test.
inline std::vector<std::size_t> cutPoints(std::size_t size, std::uint64_t seed) {
  std::vector<std::size_t> cuts;
  if (size < 2) return cuts;
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // Mostly small steps, now and then a long one, so that every boundary
  // (inside a line end, inside a length field) gets hit.
  std::size_t at = 0;
  while (cuts.size() < 64) {
    std::uint64_t r = next();
    std::size_t step = (r & 3) == 0 ? 1 + (r >> 8) % 512 : 1 + (r >> 8) % 7;
    at += step;
    if (at >= size) break;
    cuts.push_back(at);
  }
  return cuts;
}

inline std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace pier::fuzz
