#include "log/log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "log/terminal_escape.hpp"
#include "net/error.hpp"
#include "support/text_match.hpp"

namespace pier {
namespace {

// Captures every entry written while it lives.
class CapturedLog {
 public:
  CapturedLog() {
    char name[] = "/tmp/pier-log-XXXXXX";
    fd_ = mkstemp(name);
    unlink(name);
    log::setDestination(fd_);
  }
  ~CapturedLog() {
    log::setDestination(2);
    close(fd_);
  }
  std::string text() const {
    std::string out;
    char chunk[4096];
    ssize_t n;
    off_t at = 0;
    while ((n = pread(fd_, chunk, sizeof chunk, at)) > 0) {
      out.append(chunk, static_cast<std::size_t>(n));
      at += n;
    }
    return out;
  }
  // The entries without their 20-character time stamps.
  std::string withoutStamps() const { return testing::withoutStamps(text()); }

 private:
  int fd_;
};

TEST(Log, TimestampLayout) {
  setenv("TZ", "UTC", 1);
  tzset();
  std::string stamp;
  log::formatTimestamp(1704758401, stamp);  // 2024-01-09 00:00:01 UTC
  EXPECT_EQ(stamp, "2024/01/09 00:00:01 ");
  stamp.clear();
  log::formatTimestamp(1709499907, stamp);
  EXPECT_EQ(stamp, "2024/03/03 21:05:07 ");
}

TEST(Log, Durations) {
  using namespace std::chrono_literals;
  struct Case {
    std::chrono::nanoseconds span;
    const char* text;
  } cases[] = {{5ms, "5ms"},     {640ms, "640ms"}, {1s, "1s"},     {1500ms, "1.5s"},
               {250us, "250µs"}, {0ns, "0s"},      {90s, "1m30s"}, {7ns, "7ns"}};
  for (const Case& c : cases) EXPECT_EQ(log::formatDuration(c.span.count()), c.text);
}

TEST(Log, OperandForms) {
  CapturedLog captured;
  net::Error error = net::Error::other("websocket: close sent");
  LogLine("Read error:", error);
  LogLine("Websocket connection!", std::string("127.0.0.1:5000"));
  LogFormat("recv: %s", std::vector<char>{'a', 'b', '\n'});
  LogFormat("recv: %s", std::vector<char>{});
  LogFormat("http: Accept error: %v; retrying in %v", error, std::chrono::milliseconds(10));
  LogFormat("Server is configured and serving on port %d...", 9000);
  EXPECT_EQ(captured.withoutStamps(),
            "Read error: websocket: close sent\n"
            "Websocket connection! 127.0.0.1:5000\n"
            "recv: ab\n"
            "recv: \n"
            "http: Accept error: websocket: close sent; retrying in 10ms\n"
            "Server is configured and serving on port 9000...\n");
  EXPECT_TRUE(testing::matches(captured.text(), std::string(testing::stampPattern) + "Read*"));
}

TEST(Log, FatalWritesAndExitsWithOne) {
  CapturedLog captured;
  pid_t child = fork();
  if (child == 0) {
    LogFatal(net::Error::other("listen tcp :9000: bind: Address already in use"));
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(captured.withoutStamps(), "listen tcp :9000: bind: Address already in use\n");
}

// A fatal entry is out before the process ends, even while other threads
// keep the log busy (an entry left to another writer would die with it).
TEST(Log, FatalEntryIsOutWhileOthersWrite) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    CapturedLog captured;
    pid_t child = fork();
    if (child == 0) {
      for (int t = 0; t < 4; ++t) {
        std::thread([] {
          for (;;) LogLine("busy");
        }).detach();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      LogFatal("the end");
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    ASSERT_NE(captured.withoutStamps().find("the end\n"), std::string::npos) << "attempt " << attempt;
  }
}

TEST(Log, ConcurrentEntriesStayWhole) {
  CapturedLog captured;
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([t] {
      std::string payload(3000, static_cast<char>('a' + t));
      for (int i = 0; i < 200; ++i) LogFormat("recv: %s", payload);
    });
  }
  for (auto& writer : writers) writer.join();
  std::string text = captured.text();
  std::size_t lines = 0, start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::string_view line = std::string_view(text).substr(start, end - start);
    ASSERT_TRUE(testing::matches(line.substr(0, 26), std::string(testing::stampPattern) + "recv: "))
        << "line " << lines;
    std::string_view payload = line.substr(26);
    ASSERT_TRUE(payload.size() == 3000 && payload[0] >= 'a' && payload[0] <= 'h' &&
                payload.find_first_not_of(payload[0]) == std::string_view::npos)
        << "line " << lines;
    ++lines;
    start = end + 1;
  }
  EXPECT_EQ(lines, 1600u);
}

// A thread that finds another writing leaves its entry to that writer;
// every entry still arrives, whole, and each thread's entries in the order
// it made them, mixed with large entries that are never left to others.
TEST(Log, EntriesLeftToAnotherWriterArriveInEachThreadsOrder) {
  CapturedLog captured;
  constexpr int threadCount = 8, entriesEach = 3000;
  std::vector<std::thread> writers;
  for (int t = 0; t < threadCount; ++t) {
    writers.emplace_back([t] {
      std::string large(5000, 'L');
      for (int i = 0; i < entriesEach; ++i) {
        LogFormat("t%d n%d", t, i);
        if (i % 500 == 0) LogFormat("t%d large %s", t, large);
      }
    });
  }
  for (auto& writer : writers) writer.join();
  std::vector<int> nextOf(threadCount, 0);
  std::string text = captured.withoutStamps();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(start, end - start);
    start = end + 1;
    int t = -1, n = -1;
    if (line.find(" large ") != std::string::npos) {
      ASSERT_EQ(line.size(), line.find(" large ") + 7 + 5000) << line.substr(0, 40);
      continue;
    }
    ASSERT_EQ(std::sscanf(line.c_str(), "t%d n%d", &t, &n), 2) << line;
    ASSERT_TRUE(t >= 0 && t < threadCount) << line;
    ASSERT_EQ(n, nextOf[t]) << "thread " << t;
    ++nextOf[t];
  }
  for (int t = 0; t < threadCount; ++t) EXPECT_EQ(nextOf[t], entriesEach) << "thread " << t;
}

}  // namespace
}  // namespace pier

namespace pier {
namespace {
TEST(Log, LargePayloadsAreWrittenWhole) {
  CapturedLog captured;
  std::string large(300000, 'p');  // far above what the log copies
  large[12345] = '\n';
  LogFormat("recv: %s", large);
  LogFormat("recv: %s", large + "\n");
  LogLine("Read error:", large, 42);
  std::string expected = "recv: " + large + "\nrecv: " + large + "\nRead error: " + large + " 42\n";
  EXPECT_EQ(captured.withoutStamps(), expected);
}
}  // namespace
}  // namespace pier

namespace pier {
namespace {

// Reads a descriptor on a thread of its own until it ends (or, for a
// terminal, until the text seen ends with endMark), starting only after a
// delay, as a reader that comes late does.
class LateReader {
 public:
  LateReader(int descriptor, std::chrono::milliseconds delay, std::string endMark = {})
      : thread_([this, descriptor, delay, endMark] {
          std::this_thread::sleep_for(delay);
          char chunk[65536];
          for (;;) {
            pollfd readable{descriptor, POLLIN, 0};
            if (::poll(&readable, 1, 10000) <= 0) return;  // a test that hangs fails, not blocks
            ssize_t got = ::read(descriptor, chunk, sizeof chunk);
            if (got <= 0) return;
            text_.append(chunk, static_cast<std::size_t>(got));
            if (!endMark.empty() && text_.ends_with(endMark)) return;
          }
        }) {}
  std::string finish() {
    thread_.join();
    return text_;
  }

 private:
  std::string text_;
  std::thread thread_;
};

// A parent may hand the process a standard error left non-blocking. A full
// pipe then refuses a write for now, and the rest of the entry must wait for
// room, not be dropped: every entry arrives whole, each thread's in order.
TEST(Log, ANonBlockingPipeWhoseReaderComesLateLosesNothing) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
  LateReader reader(ends[0], std::chrono::milliseconds(300));
  log::setDestination(ends[1]);
  constexpr int threadCount = 4, entriesEach = 2000;
  const std::string large(200000, 'L');  // three times what the pipe holds
  std::vector<std::thread> writers;
  for (int t = 0; t < threadCount; ++t) {
    writers.emplace_back([t, &large] {
      for (int i = 0; i < entriesEach; ++i) {
        LogFormat("t%d n%d", t, i);
        if (i % 1000 == 0) LogFormat("t%d large %s", t, large);
      }
    });
  }
  for (auto& writer : writers) writer.join();
  log::setDestination(2);
  ::close(ends[1]);
  const std::string text = reader.finish();
  ::close(ends[0]);

  std::vector<int> nextOf(threadCount, 0);
  int larges = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the last entry is cut short";
    const std::string_view line = std::string_view(text).substr(start, end - start);
    start = end + 1;
    ASSERT_TRUE(testing::startsWithStamp(line)) << line.substr(0, 40);
    const std::string rest(line.substr(testing::stampPattern.size()));
    int t = -1, n = -1;
    if (rest.find(" large ") != std::string::npos) {
      ASSERT_EQ(rest.size(), rest.find(" large ") + 7 + large.size()) << rest.substr(0, 40);
      ++larges;
      continue;
    }
    ASSERT_EQ(std::sscanf(rest.c_str(), "t%d n%d", &t, &n), 2) << rest.substr(0, 40);
    ASSERT_TRUE(t >= 0 && t < threadCount) << rest;
    ASSERT_EQ(n, nextOf[t]) << "thread " << t;
    ++nextOf[t];
  }
  for (int t = 0; t < threadCount; ++t) EXPECT_EQ(nextOf[t], entriesEach) << "thread " << t;
  EXPECT_EQ(larges, threadCount * 2);
}

// Writers of small entries held up by a full pipe when a large entry comes
// to write: the large one waits for its turn, and then arrives whole, with
// none of their entries inside it.
TEST(Log, ALargeEntryAmongWritersHeldUpByAFullPipeArrivesWhole) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  LateReader reader(ends[0], std::chrono::milliseconds(300));
  log::setDestination(ends[1]);
  std::atomic<bool> stop = false;
  std::vector<std::thread> smallWriters;
  for (int t = 0; t < 3; ++t) {
    smallWriters.emplace_back([t, &stop] {
      for (int i = 0; !stop; ++i) LogFormat("t%d n%d", t, i);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the pipe is full by now
  const std::string large(200000, 'L');
  LogFormat("large %s", large);
  stop = true;
  for (auto& writer : smallWriters) writer.join();
  log::setDestination(2);
  ::close(ends[1]);
  const std::string text = reader.finish();
  ::close(ends[0]);

  const std::size_t start = text.find(" large ");
  ASSERT_NE(start, std::string::npos);
  EXPECT_EQ(text.find('\n', start), start + 7 + large.size());
}

// A terminal gets what would make it act (here: retitle the window, colour
// and erase lines) in a visible escaped form, also inside a payload far
// larger than the log copies; a file gets every byte as it came.
TEST(Log, ATerminalGetsControlsEscapedAndAFileGetsThemRaw) {
  const std::string forged =
      "hi\x1b]0;title set by a client\x07\x1b[31mRED\x1b[0m\n"
      "Serving file: /forged\x1b[1A\x1b[2K\r\xc2\x9b\xff";
  std::string large;
  while (large.size() < 100000) large += "ab\x1b[2J\xe2\x82\xac";
  const std::string endMark = "the end\n";
  auto writeEntries = [&] {
    LogFormat("recv: %s", forged);
    LogFormat("recv: %s", large);
    LogLine("the end");
  };
  const std::string raw = "recv: " + forged + "\nrecv: " + large + "\nthe end\n";

  int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  int screen = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
  ASSERT_GE(screen, 0);
  termios mode{};
  ::tcgetattr(screen, &mode);
  ::cfmakeraw(&mode);  // the bytes as written, without line feeds made CR LF
  ::tcsetattr(screen, TCSANOW, &mode);
  LateReader reader(terminal, std::chrono::milliseconds(0), endMark);
  log::setDestination(screen);
  writeEntries();
  log::setDestination(2);
  const std::string shown = reader.finish();
  ::close(screen);
  ::close(terminal);
  EXPECT_EQ(testing::withoutStamps(shown), log::escapeForTerminal(raw));
  EXPECT_EQ(shown.find('\x1b'), std::string::npos);
  EXPECT_NE(shown.find("recv: hi\\x1b]0;title set by a client\\x07\\x1b[31mRED\\x1b[0m\nServing file: /forged"
                       "\\x1b[1A\\x1b[2K\\x0d\\xc2\\x9b\\xff\n"),
            std::string::npos);

  CapturedLog captured;
  writeEntries();
  EXPECT_EQ(captured.withoutStamps(), raw);
}

}  // namespace
}  // namespace pier
