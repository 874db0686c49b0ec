// The limit for any server that follows pier's rules for a file request: the
// fixed-reply reference's loop, but each request does the least those rules
// leave: the named file is opened afresh (nothing is kept between requests),
// examined with fstat, read with one pread, closed; one log entry is written
// with one write of its own; the reply goes out in one send. No other parsing
// than the request target, no MIME types, no ranges, no listings: what pier
// spends beyond this on a small file is its own overhead, not the rules'.
//
//   epoll_rules_reference [port]   (default 9007), serving the current
//   directory, its log (one line per request) on standard error

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "epoll_loop.hpp"

namespace {

// "GET /a/b HTTP/1.1" -> "a/b"; "." for the root or a malformed line.
std::string relativeTarget(std::string_view head) {
  std::size_t start = head.find(' ');
  if (start == std::string_view::npos) return ".";
  std::size_t end = head.find(' ', start + 1);
  std::string_view target = head.substr(start + 1, end == std::string_view::npos ? 0 : end - start - 1);
  while (!target.empty() && target.front() == '/') target.remove_prefix(1);
  return target.empty() ? "." : std::string(target);
}

// The time of a log entry, formatted once per second per thread: the clock is
// read through the vDSO, without a system call.
std::string_view logTime() {
  thread_local time_t formatted = -1;
  thread_local char text[32];
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec != formatted) {
    tm parts{};
    ::gmtime_r(&now.tv_sec, &parts);
    std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &parts);
    formatted = now.tv_sec;
  }
  return text;
}

void writeLog(std::string_view target, int status, std::size_t bytes) {
  thread_local std::string line;
  line.assign(logTime());
  line.append(" GET /").append(target).append(" ").append(std::to_string(status)).append(" ");
  line.append(std::to_string(bytes)).append("\n");
  // One entry, one write: entries from several threads never interleave.
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

void appendHead(std::string& out, int status, std::size_t length, bool closing) {
  out.append(status == 200 ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n");
  out.append("Server: reference\r\nContent-Type: text/plain\r\nContent-Length: ").append(std::to_string(length));
  out.append(closing ? "\r\nConnection: close\r\n\r\n" : "\r\n\r\n");
}

// Appends the file's whole content, or fails for anything but a readable
// regular file.
bool appendFile(const std::string& path, std::string& out, bool closing) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  std::size_t size = static_cast<std::size_t>(st.st_size);
  appendHead(out, 200, size, closing);
  std::size_t bodyAt = out.size();
  out.resize(bodyAt + size);
  ssize_t got = ::pread(fd, out.data() + bodyAt, size, 0);
  ::close(fd);
  // A file that shrank under the read: the promised length is not there, and
  // a reference need not recover; the reply is cut and the client sees it.
  if (got < 0 || static_cast<std::size_t>(got) != size)
    out.resize(bodyAt + static_cast<std::size_t>(got < 0 ? 0 : got));
  return true;
}

void respond(std::string_view head, bool closing, std::string& out) {
  std::string target = relativeTarget(head);
  std::size_t before = out.size();
  if (appendFile(target, out, closing)) {
    writeLog(target, 200, out.size() - before);
    return;
  }
  appendHead(out, 404, 0, closing);
  writeLog(target, 404, 0);
}

}  // namespace

int main(int argc, char** argv) { reference::run(argc > 1 ? std::atoi(argv[1]) : 9007, respond); }
