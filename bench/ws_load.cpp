// WebSocket echo load generator.
//
// Opens N connections to ws://HOST:PORT/PATH, then keeps exactly one message
// in flight on each: it sends a masked binary frame of S bytes, waits for the
// echo, compares it byte for byte with what it sent, and sends the next one.
// Each message carries its sequence number, so a stale or duplicated echo is
// caught too. At the end it prints one RESULT line (messages/s, MB/s, latency
// p50/p99) and exits non-zero if any echo differed or any connection failed.
//
//   ws_load [--host 127.0.0.1] [--port 9000] [--path /ws] [--connections 64]
//           [--size 64] [--duration 5] [--threads 4] [--sources 1]
//
// --sources K spreads the connections over the source addresses 127.0.0.1 to
// 127.0.0.K so that many connections do not run out of local ports.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/client_frame.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string host = "127.0.0.1";
  int port = 9000;
  std::string path = "/ws";
  int connections = 64;
  std::size_t size = 64;
  double duration = 5;
  int threads = 4;
  int sources = 1;
};

// Exits with 2, which tells a bad command line from a failed run, whose status is 1.
[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr, "ws_load: %s\n", why);
  std::fprintf(stderr,
               "usage: ws_load [--host H] [--port P] [--path /ws] [--connections N] [--size BYTES]\n"
               "               [--duration SECONDS] [--threads T] [--sources K]\n");
  std::exit(2);
}

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (i + 1 >= argc) usage(("missing value for " + name).c_str());
    const char* value = argv[++i];
    if (name == "--host")
      o.host = value;
    else if (name == "--port")
      o.port = std::atoi(value);
    else if (name == "--path")
      o.path = value;
    else if (name == "--connections")
      o.connections = std::atoi(value);
    else if (name == "--size")
      o.size = std::strtoull(value, nullptr, 10);
    else if (name == "--duration")
      o.duration = std::atof(value);
    else if (name == "--threads")
      o.threads = std::atoi(value);
    else if (name == "--sources")
      o.sources = std::atoi(value);
    else
      usage(("unknown option " + name).c_str());
  }
  // The limit of 250 keeps the last byte of a source address between 1 and 250.
  if (o.connections < 1 || o.size < 1 || o.duration <= 0 || o.threads < 1 || o.sources < 1 || o.sources > 250)
    usage("bad option value");
  // No more threads than connections, so each worker has at least one: 8 threads for 3 connections
  // become 3.
  o.threads = std::min(o.threads, o.connections);
  return o;
}

// The key from the protocol's own example and the accept value it must give.
constexpr const char* handshakeKey = "dGhlIHNhbXBsZSBub25jZQ==";
// Because the key is fixed, the accept value is a constant and no hash has to be computed here.
constexpr const char* expectedAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

// The state of one connection and its single message in flight. It is held by unique_ptr because
// epoll keeps its raw address, which must not move; once the workers run, only the owning worker's
// thread touches it.
struct Connection {
  int fd = -1;
  unsigned id = 0;
  std::array<std::uint8_t, 4> mask{};
  std::vector<std::uint8_t> plain;  // the payload of the message in flight
  std::string frame;                // header, mask key and masked payload
  // Offset in frame at which the masked payload begins.
  std::size_t headerSize = 0;
  // Bytes of frame already handed to the kernel, from which flush() resumes.
  std::size_t sent = 0;
  // Mirrors whether EPOLLOUT is registered for fd, which saves a system call when nothing changes.
  bool wantWrite = false;
  std::uint64_t sequence = 0;
  Clock::time_point sentAt;

  // Reading the echo.
  std::uint8_t head[14]{};
  std::size_t headHave = 0;
  // Header bytes needed before parsing can go on: 2 at first, then 4 or 10 if the length takes the
  // extended form.
  std::size_t headNeed = 2;
  bool inPayload = false;
  std::size_t payloadSeen = 0;
  bool dead = false;
};

// Bytes the sequence number takes at the start of every payload.
constexpr std::size_t sequenceDigits = 16;

// Run once per connection; later messages reuse the frame and change only the sequence digits. The
// letters step by 7 modulo 26, so connection 0 gets "ahovc..." and connection 1 "bipwd...", which
// makes an echo delivered to the wrong connection likely to differ.
void buildFrame(Connection& c, std::size_t size) {
  c.plain.resize(size);
  for (std::size_t i = 0; i < size; ++i) c.plain[i] = static_cast<std::uint8_t>('a' + (i * 7 + c.id) % 26);
  pier::testing::ClientFrame frame{.opcode = 2,
                                   .payload = std::string_view(reinterpret_cast<const char*>(c.plain.data()), size)};
  // The multiplication comes first, then the lowest bit is set, so the key is never zero and
  // masking always changes something.
  std::uint32_t key = 0x9e3779b9u * (c.id + 1) | 1u;
  std::memcpy(frame.key.data(), &key, 4);
  c.mask = frame.key;
  c.frame = pier::testing::encodeClientFrame(frame);
  // Derived from the encoded size, so stampSequence() need not know which length form the encoder
  // used.
  c.headerSize = c.frame.size() - size;
}

// Writes the sequence number (hex digits, so the payload stays printable)
// into the payload and re-masks only those bytes.
void stampSequence(Connection& c) {
  static const char digits[] = "0123456789abcdef";
  std::size_t n = std::min(sequenceDigits, c.plain.size());
  std::uint64_t s = c.sequence;
  for (std::size_t i = 0; i < n; ++i) {
    // The most significant digit comes first: for sequence 26 (0x1a), i = 14 shifts by 4 and
    // writes '1', and i = 15 shifts by 0 and writes 'a'.
    c.plain[i] = static_cast<std::uint8_t>(digits[(s >> (4 * (sequenceDigits - 1 - i))) & 0xf]);
    // The mask starts anew at the payload's first byte, so i, not the offset in the frame, selects
    // the key byte. Plain and masked copies must change together, as the echo is compared with
    // plain.
    c.frame[c.headerSize + i] = static_cast<char>(c.plain[i] ^ c.mask[i % 4]);
  }
  // Rewinds the frame so that flush() sends it again from its first byte.
  c.sent = 0;
}

// Meant for a blocking socket, as during the handshake: on a non-blocking one a full send buffer
// would count as a failure.
bool writeAll(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Connects (blocking) and performs the opening handshake. Returns -1 and
// explains on standard error when anything goes wrong.
int openWebSocket(const Options& o, unsigned id) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::perror("ws_load: socket"), -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (o.sources > 1) {
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Spreads connections by id: with 4 sources, id 5 binds to 127.0.0.2. The port is left to
    // connect(), which can then reuse a local port for a different source address.
    local.sin_addr.s_addr = htonl((127u << 24) | (1u + id % static_cast<unsigned>(o.sources)));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      std::perror("ws_load: bind");
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<std::uint16_t>(o.port));
  // Accepts only a dotted IPv4 address, no host name. A bad one would fail for every connection,
  // so it ends the program at once.
  if (::inet_pton(AF_INET, o.host.c_str(), &remote.sin_addr) != 1) {
    std::fprintf(stderr, "ws_load: bad host %s\n", o.host.c_str());
    std::exit(2);
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    std::perror("ws_load: connect");
    ::close(fd);
    return -1;
  }
  std::string request = "GET " + o.path + " HTTP/1.1\r\nHost: " + o.host + ":" + std::to_string(o.port) +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + handshakeKey +
                        "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (!writeAll(fd, request)) {
    std::perror("ws_load: write handshake");
    ::close(fd);
    return -1;
  }
  // Read the reply byte by byte up to its blank line, so no frame byte that
  // might follow is swallowed.
  std::string reply;
  char ch;
  // Stops at the blank line, at 8192 bytes, or when the read fails; the check below then judges
  // whatever has arrived.
  while (reply.size() < 8192 && (reply.size() < 4 || reply.compare(reply.size() - 4, 4, "\r\n\r\n") != 0)) {
    ssize_t n = ::read(fd, &ch, 1);
    if (n <= 0) break;
    reply.push_back(ch);
  }
  if (reply.rfind("HTTP/1.1 101", 0) != 0 || reply.find(expectedAccept) == std::string::npos) {
    std::fprintf(stderr, "ws_load: handshake refused: %.200s\n", reply.c_str());
    ::close(fd);
    return -1;
  }
  // The socket is still blocking here; Worker::run() switches it over.
  return fd;
}

// Each worker counts in a Totals of its own, and main adds them up after the joins, so no counter
// needs a lock.
struct Totals {
  std::uint64_t messages = 0;
  std::uint64_t mismatches = 0;
  std::uint64_t failures = 0;
  std::vector<std::uint32_t> latencyUs;  // one entry per completed message
};

// Drives its share of the connections on one thread. startMessage() stamps and sends, onReadable()
// passes received bytes to consume(), and a complete, correct echo calls startMessage() again, so
// the traffic keeps itself going after the first round.
class Worker {
 public:
  Worker(const Options& o, std::vector<std::unique_ptr<Connection>> connections)
      : options_(o), connections_(std::move(connections)), buffer_(256 * 1024) {}

  Totals& totals() { return totals_; }

  void run(Clock::time_point start, Clock::time_point end) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    for (auto& c : connections_) {
      ::fcntl(c->fd, F_SETFL, ::fcntl(c->fd, F_GETFL) | O_NONBLOCK);
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.ptr = c.get();
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c->fd, &ev);
    }
    // Registration is done before the common start time, so its cost stays out of the measurement
    // and the workers begin together.
    std::this_thread::sleep_until(start);
    for (auto& c : connections_) startMessage(*c);
    std::vector<epoll_event> events(256);
    while (Clock::now() < end) {
      // The 10 ms limit lets the loop notice the end time even when no echo arrives.
      int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 10);
      for (int i = 0; i < n; ++i) {
        auto* c = static_cast<Connection*>(events[i].data.ptr);
        if (c->dead) continue;
        // Errors and hang-ups also go to the read path, where recv() returns the condition and
        // fail() records it. That may mark the connection dead, hence the second test before
        // flush().
        if (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) onReadable(*c);
        if (!c->dead && (events[i].events & EPOLLOUT)) flush(*c);
      }
    }
    // Closes the failed connections too, since fail() only takes them out of epoll. Messages still
    // in flight at this point are not counted.
    for (auto& c : connections_) ::close(c->fd);
    ::close(epoll_);
  }

 private:
  // Counts a connection at most once, either as a mismatch (wrong bytes came back) or as a failure
  // (the socket broke). The other connections carry on.
  void fail(Connection& c, bool mismatch, const char* why) {
    if (c.dead) return;
    c.dead = true;
    if (mismatch)
      ++totals_.mismatches;
    else
      ++totals_.failures;
    std::fprintf(stderr, "ws_load: connection %u: %s (message %llu)\n", c.id, why,
                 static_cast<unsigned long long>(c.sequence));
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
  }

  void setWriteInterest(Connection& c, bool on) {
    if (c.wantWrite == on) return;
    c.wantWrite = on;
    epoll_event ev{};
    ev.events = on ? (EPOLLIN | EPOLLOUT) : EPOLLIN;
    ev.data.ptr = &c;
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &ev);
  }

  // The header and payload state must be reset before the send, since the echo may follow at once.
  void startMessage(Connection& c) {
    stampSequence(c);
    c.headHave = 0;
    c.headNeed = 2;
    c.inPayload = false;
    c.payloadSeen = 0;
    // Taken before the first send, so the latency includes any time spent waiting for room in the
    // socket buffer.
    c.sentAt = Clock::now();
    flush(c);
  }

  // Sends what is left of the frame. If the socket is full it asks for EPOLLOUT and returns, and
  // run() calls it again when there is room; once the frame is out, the interest is dropped, as a
  // writable socket would otherwise wake the loop constantly.
  void flush(Connection& c) {
    while (c.sent < c.frame.size()) {
      ssize_t n = ::send(c.fd, c.frame.data() + c.sent, c.frame.size() - c.sent, MSG_NOSIGNAL);
      if (n > 0) {
        c.sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        setWriteInterest(c, true);
        return;
      }
      if (n < 0 && errno == EINTR) continue;
      fail(c, false, "send failed");
      return;
    }
    setWriteInterest(c, false);
  }

  void onReadable(Connection& c) {
    for (;;) {
      ssize_t n = ::recv(c.fd, buffer_.data(), buffer_.size(), 0);
      if (n > 0) {
        consume(c, buffer_.data(), static_cast<std::size_t>(n));
        // A read that did not fill the buffer has most likely drained the socket. Epoll is
        // level-triggered here, so anything arriving later is reported again.
        if (c.dead || static_cast<std::size_t>(n) < buffer_.size()) return;
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0 && errno == EINTR) continue;
      fail(c, false, n == 0 ? "server closed the connection" : "recv failed");
      return;
    }
  }

  // Feeds received bytes through the frame header check and the payload
  // comparison; a complete echo starts the next message.
  void consume(Connection& c, const std::uint8_t* data, std::size_t size) {
    const std::size_t expected = c.plain.size();
    while (size > 0 && !c.dead) {
      if (!c.inPayload) {
        // Takes only the header bytes still missing, so a header split over several reads is put
        // together in head.
        std::size_t take = std::min(size, c.headNeed - c.headHave);
        std::memcpy(c.head + c.headHave, data, take);
        c.headHave += take;
        data += take;
        size -= take;
        if (c.headHave < c.headNeed) return;
        // The first two bytes show how long the header is: 126 means two more length bytes, 127
        // means eight more. After the continue, headNeed is no longer 2, so these checks run once
        // per frame.
        if (c.headNeed == 2) {
          // 0x82 is the final-fragment bit plus opcode 2, binary.
          if (c.head[0] != 0x82) return fail(c, true, "echo is not one final binary frame");
          if (c.head[1] & 0x80) return fail(c, true, "echo frame is masked");
          std::uint8_t len7 = c.head[1] & 0x7f;
          if (len7 == 126)
            c.headNeed = 4;
          else if (len7 == 127)
            c.headNeed = 10;
          if (c.headNeed > 2) continue;
        }
        std::uint64_t length = c.head[1] & 0x7f;
        // Extended lengths are big-endian: for 300 bytes the two bytes are 0x01 and 0x2c, and 256
        // + 44 = 300.
        if (c.headNeed == 4) length = (std::uint64_t{c.head[2]} << 8) | c.head[3];
        if (c.headNeed == 10) {
          length = 0;
          for (int i = 2; i < 10; ++i) length = (length << 8) | c.head[i];
        }
        // Checked before any payload is compared, which also keeps the comparison below within
        // plain.
        if (length != expected) return fail(c, true, "echo has another length");
        c.inPayload = true;
        c.payloadSeen = 0;
        continue;
      }
      std::size_t take = std::min(size, expected - c.payloadSeen);
      if (std::memcmp(c.plain.data() + c.payloadSeen, data, take) != 0)
        return fail(c, true, "echo payload differs from the message sent");
      c.payloadSeen += take;
      data += take;
      size -= take;
      if (c.payloadSeen == expected) {
        // A true echo cannot be complete while part of its message is still unsent. This also
        // ensures that the frame is not restamped halfway through a send.
        if (c.sent != c.frame.size()) return fail(c, true, "echo arrived before the message was sent");
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - c.sentAt).count();
        // Clamped to the largest 32-bit value rather than wrapping round to a small latency.
        totals_.latencyUs.push_back(static_cast<std::uint32_t>(std::min<long long>(us, UINT32_MAX)));
        ++totals_.messages;
        ++c.sequence;
        // With one message in flight, nothing may follow its echo. The finished message has
        // already been counted, but the connection ends here.
        if (size > 0) return fail(c, true, "bytes arrived that no message asked for");
        startMessage(c);
        return;
      }
    }
  }

  const Options& options_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<std::uint8_t> buffer_;
  Totals totals_;
  int epoll_ = -1;
};

// Takes p in percent and rounds the rank down: for 10 values, 99 gives 8.91 and so index 8.
// nth_element puts only that rank in place and reorders the caller's vector, which is enough here
// and cheaper than a full sort.
double percentile(std::vector<std::uint32_t>& v, double p) {
  if (v.empty()) return 0;
  std::size_t k = static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parseOptions(argc, argv);

  std::vector<std::vector<std::unique_ptr<Connection>>> perThread(static_cast<std::size_t>(o.threads));
  // Connections are opened one after another before any worker starts, so handshakes never overlap
  // with measured traffic. They are dealt out in turn: 10 over 4 threads gives 3, 3, 2 and 2.
  for (int i = 0; i < o.connections; ++i) {
    auto c = std::make_unique<Connection>();
    c->id = static_cast<unsigned>(i);
    c->fd = openWebSocket(o, c->id);
    if (c->fd < 0) {
      std::fprintf(stderr, "ws_load: could not open connection %d\n", i);
      return 1;
    }
    buildFrame(*c, o.size);
    perThread[static_cast<std::size_t>(i % o.threads)].push_back(std::move(c));
  }

  std::vector<std::unique_ptr<Worker>> workers;
  for (auto& list : perThread) workers.push_back(std::make_unique<Worker>(o, std::move(list)));
  // The 50 ms give the threads time to start and register their sockets before the first message.
  auto start = Clock::now() + std::chrono::milliseconds(50);
  auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.duration));
  std::vector<std::thread> threads;
  // Each thread refers to an element of workers, so that vector must not change until the joins
  // are done.
  for (auto& w : workers) threads.emplace_back([&w, start, end] { w->run(start, end); });
  for (auto& t : threads) t.join();
  // Measured after the joins, so the rate is based on the time really taken, including any overrun
  // past the end.
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  Totals all;
  for (auto& w : workers) {
    all.messages += w->totals().messages;
    all.mismatches += w->totals().mismatches;
    all.failures += w->totals().failures;
    all.latencyUs.insert(all.latencyUs.end(), w->totals().latencyUs.begin(), w->totals().latencyUs.end());
  }
  double rate = static_cast<double>(all.messages) / seconds;
  std::printf(
      "RESULT messages=%llu seconds=%.3f msgs_per_s=%.1f mbytes_per_s=%.2f p50_us=%.0f p99_us=%.0f "
      "mismatches=%llu failures=%llu\n",
      static_cast<unsigned long long>(all.messages), seconds, rate, rate * static_cast<double>(o.size) / 1e6,
      percentile(all.latencyUs, 50), percentile(all.latencyUs, 99), static_cast<unsigned long long>(all.mismatches),
      static_cast<unsigned long long>(all.failures));
  // The RESULT line is already printed by now, so a failed run still shows its figures.
  if (all.mismatches > 0 || all.failures > 0) return 1;
  // A run without a single echo fails even when no connection reported an error, as with a server
  // that accepts messages but stays silent.
  if (all.messages == 0) {
    std::fprintf(stderr, "ws_load: no echo arrived\n");
    return 1;
  }
  return 0;
}
