// How long a small GET waits while large listings are made on the same
// loop: L clients list one directory over and over, each on a kept-alive
// connection of its own, while one more client asks for a small file every
// millisecond or so. Prints the small GET's latency (p50, p99, max) and the
// listings' own time (p50, mean), and exits non-zero when a reply is not a
// 200 or a listing's length changes from one reply to the next.
//
//   listing_latency [--port 9000] [--listers 4] [--seconds 10]
//                   [--listing /big/] [--small /small.txt] [--pause-us 1000]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int port = 9000;
  int listers = 4;
  double seconds = 10;
  std::string listing = "/big/";
  std::string small = "/small.txt";
  int pauseMicroseconds = 1000;
};

// Ends the whole process with status 1, from a lister thread as well as from main, so no caller
// has an error path and the code after a call may rely on the check having passed.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "listing_latency: %s\n", what);
  std::exit(1);
}

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<unsigned short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("connect failed");
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// One kept-alive connection that sends a GET and reads its whole reply,
// with a body of either a declared length or chunks.
class Client {
 public:
  // The connection is made in the initializer, so a constructed Client is connected; a refused
  // connection has already ended the run.
  explicit Client(int port) : fd_(connectTo(port)) {}
  ~Client() { ::close(fd_); }

  // The body's length; fails the run on anything but a 200.
  std::size_t get(const std::string& path) {
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: bench\r\n\r\n";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      fail("send failed");
    }
    std::string head = takeLine();
    if (head.compare(0, 12, "HTTP/1.1 200") != 0) fail(("unexpected reply: " + head).c_str());
    long long length = -1;
    bool chunked = false;
    // Reads header lines up to the blank one. Names are lower-cased because HTTP header names
    // ignore case, and 15 is the length of "content-length:"; atoll skips the space after it.
    for (std::string line = takeLine(); !line.empty(); line = takeLine()) {
      std::string lower = line;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      if (lower.rfind("content-length:", 0) == 0) length = std::atoll(lower.c_str() + 15);
      if (lower.rfind("transfer-encoding:", 0) == 0 && lower.find("chunked") != std::string::npos) chunked = true;
    }
    // Chunked coding is tested first, so a declared length counts only for a reply that is not
    // chunked.
    if (!chunked) {
      if (length < 0) fail("reply without a length");
      skip(static_cast<std::size_t>(length));
      return static_cast<std::size_t>(length);
    }
    std::size_t total = 0;
    for (;;) {
      // A chunk is a hexadecimal size line, that many bytes and a line end, so "400" announces
      // 1024 bytes. A size of 0 marks the last chunk, which has no data.
      std::size_t size = std::strtoull(takeLine().c_str(), nullptr, 16);
      if (size == 0) break;
      skip(size);
      if (!takeLine().empty()) fail("bad chunk end");
      total += size;
    }
    // Trailer lines and the final blank line must be consumed too, or the next get() on this
    // connection would take them for its status line.
    while (!takeLine().empty()) {
    }
    return total;
  }

 private:
  // Blocks until the server sends something. An end of stream fails the run, since it is called
  // only while a reply is still incomplete.
  void fill() {
    char chunk[1 << 16];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) fail("connection ended");
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
  // Returns the next line without its line end. The search restarts at start_ after each fill(),
  // so a "\r\n" split between two receives is still found.
  std::string takeLine() {
    std::size_t end;
    while ((end = buffer_.find("\r\n", start_)) == std::string::npos) fill();
    std::string line = buffer_.substr(start_, end - start_);
    start_ = end + 2;
    compact();
    return line;
  }
  // Discards count bytes without ever holding a whole body. With 1000 bytes buffered and 70000 to
  // skip, it drops the 1000, empties the buffer and receives until the other 69000 have passed;
  // what lies beyond them stays for takeLine().
  void skip(std::size_t count) {
    while (buffer_.size() - start_ < count) {
      count -= buffer_.size() - start_;
      buffer_.clear();
      start_ = 0;
      fill();
    }
    start_ += count;
    compact();
  }
  // Consumed bytes are erased only once they exceed 64 KiB, so that the remainder is not moved
  // down after every short line.
  void compact() {
    if (start_ > (1 << 16)) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
  }

  int fd_;
  std::string buffer_;
  // Bytes of buffer_ before this index are consumed; it never passes the buffer's end.
  std::size_t start_ = 0;
};

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes p as a fraction from 0 to 1 and picks the nearest rank: for 10 values, 0.50 gives index 5
// and 0.99 gives index 9. It sorts the caller's vector in place, and main relies on that.
double percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--port")
      options.port = std::atoi(value);
    else if (name == "--listers")
      options.listers = std::atoi(value);
    else if (name == "--seconds")
      options.seconds = std::atof(value);
    else if (name == "--listing")
      options.listing = value;
    else if (name == "--small")
      options.small = value;
    else if (name == "--pause-us")
      options.pauseMicroseconds = std::atoi(value);
    else
      fail("unknown option");
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  // One deadline for all the loops. It is tested only before a request, so a request begun in time
  // is finished and counted.
  const auto end =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
  // Keeps the small GETs from starting until a lister is connected and about to ask, so they are
  // not measured on an idle server.
  std::atomic<bool> listingsStarted{false};
  std::mutex lock;
  std::vector<double> listingTimes;
  std::size_t listingLength = 0;

  std::vector<std::thread> listers;
  for (int i = 0; i < options.listers; ++i) {
    listers.emplace_back([&] {
      Client client(options.port);
      while (Clock::now() < end) {
        auto start = Clock::now();
        listingsStarted = true;
        std::size_t length = client.get(options.listing);
        double took = milliseconds(Clock::now() - start);
        // Taken after the time is measured, so waiting for another lister does not count as
        // listing time. It guards both the times and the length, which all listers share.
        std::lock_guard guard(lock);
        // Zero means that no listing has been recorded yet.
        if (listingLength != 0 && length != listingLength) fail("listing length changed");
        listingLength = length;
        listingTimes.push_back(took);
      }
    });
  }
  while (options.listers > 0 && !listingsStarted) std::this_thread::yield();

  std::vector<double> smallTimes;
  {
    Client client(options.port);
    while (Clock::now() < end) {
      auto start = Clock::now();
      client.get(options.small);
      smallTimes.push_back(milliseconds(Clock::now() - start));
      // The pause falls outside the measured interval and comes on top of the reply time.
      std::this_thread::sleep_for(std::chrono::microseconds(options.pauseMicroseconds));
    }
  }
  // After the joins no lister is left, so the listing results are read below without the lock.
  for (std::thread& t : listers) t.join();

  double listingMean = 0;
  for (double t : listingTimes) listingMean += t;
  if (!listingTimes.empty()) listingMean /= static_cast<double>(listingTimes.size());
  const std::size_t smallCount = smallTimes.size();
  const double p50 = percentile(smallTimes, 0.50), p99 = percentile(smallTimes, 0.99);
  // The last element is the largest only because percentile() has just sorted smallTimes; this
  // line must stay after those calls.
  const double max = smallTimes.empty() ? 0 : smallTimes.back();
  std::printf("small GET: %zu replies, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", smallCount, p50, p99, max);
  std::printf("listing: %zu replies of %zu bytes, p50 %.1f ms, mean %.1f ms\n", listingTimes.size(), listingLength,
              percentile(listingTimes, 0.50), listingMean);
  return 0;
}
