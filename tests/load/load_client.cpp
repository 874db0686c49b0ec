// Load client for pier: many kept-alive HTTP clients and WebSocket clients on
// one epoll loop, every reply checked byte for byte, or many idle connections
// held open at once. Loopback only.
//
//   load_client files DIR                 writes the fixture files into DIR
//   load_client mixed HTTP WS SECONDS     HTTP and WS clients for SECONDS
//   load_client idle COUNT                COUNT connections, each served once,
//                                         held until standard input ends, then
//                                         each served once more
//   load_client fair COUNT THREADS SECONDS
//                                         COUNT kept-alive clients asking for
//                                         one small file as fast as they are
//                                         answered, spread over THREADS; after
//                                         a second, counts each one's replies
//                                         for SECONDS
//
// Prints key=value lines; exits 1 on the first wrong byte, lost or extra reply.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Relative to this file: the test builds it with no include path of its own.
#include "../support/client_frame.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Sizes that cross the reply writer's 2048-byte buffer, the socket buffers
// and the sendfile path.
constexpr std::size_t fileSizes[] = {0, 1, 100, 2047, 2048, 2049, 4096, 10000, 65536, 100000, 262144, 1000003};
constexpr int fileCount = sizeof fileSizes / sizeof fileSizes[0];
// Must stay above the largest size messageSize gives, 199999, because queueWsMessages picks a
// start modulo poolSize - size; 2097152 leaves plenty of different slices.
constexpr std::size_t poolSize = 1 << 21;

// Xorshift step: the same seed gives the same sequence, so runs can be repeated. A state of zero
// would stay zero for good, so seeds must not be zero.
std::uint64_t nextRandom(std::uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

// The bytes depend on the index alone, so a run in files mode and a later load run agree on the
// contents without the client reading the files back. The index + 1 keeps the seed of file 0 from
// being zero.
std::string fileContent(int index) {
  std::string content(fileSizes[index], '\0');
  std::uint64_t state = 0x9E3779B97F4A7C15ull * (index + 1);
  for (char& c : content) c = static_cast<char>(nextRandom(state));
  return content;
}

// Ends the process from whichever thread calls it. Callers rely on it not returning: the parsers
// take expected.front() right after failing on an empty queue.
[[noreturn]] void fail(const std::string& what) {
  std::printf("error=%s\n", what.c_str());
  std::fflush(stdout);
  std::exit(1);
}

// One reply still owed by the server. The payload is a view into files, pool or a static array, so
// those must neither change nor move while a connection waits.
struct Expected {
  int opcode = 0;            // WebSocket: the frame type that must come back
  std::string_view payload;  // the bytes that must come back (HTTP: the body)
  int status = 200;          // HTTP only
};

// State of one connection in the epoll loop. The kernel holds a pointer to it as event data, so
// the vector of connections must have its full size before startConnect and not be resized
// afterwards.
struct Conn {
  int fd = -1;
  bool websocket = false;
  bool connected = false;
  // WebSocket only: the 101 reply has been read, and what follows in the input is frames.
  bool upgraded = false;
  // The close frame is queued; nextStep must add nothing after it.
  bool closing = false;
  bool done = false;
  std::string out;
  // Bytes of out already given to the socket. The sent part stays in out until all of it is gone.
  std::size_t outSent = 0;
  std::string in;
  // Bytes of in already parsed; onReadable drops them in one go after its parsing loop.
  std::size_t inUsed = 0;
  // In the order the replies must arrive, which for a ping inside a fragmented message is not the
  // order in which the messages began.
  std::deque<Expected> expected;
  std::uint64_t rng = 1;
  // HTTP replies or echoed messages; pongs and the close frame are left out.
  std::uint64_t verified = 0;
};

struct Totals {
  std::uint64_t httpReplies = 0, httpBytes = 0, wsMessages = 0, wsBytes = 0, pongs = 0;
};

std::vector<std::string> files;
std::string pool;
Totals totals;
int epollFd = -1;
unsigned sourceCount = 4;
unsigned nextSource = 0;

void watch(Conn& c, bool wantWrite) {
  epoll_event event{};
  // Epoll is level-triggered here, so write interest is kept only while output is waiting;
  // otherwise an idle socket would wake the loop without pause.
  event.events = EPOLLIN | (wantWrite ? static_cast<std::uint32_t>(EPOLLOUT) : 0u);
  event.data.ptr = &c;
  if (epoll_ctl(epollFd, EPOLL_CTL_MOD, c.fd, &event) != 0) fail("epoll_ctl");
}

// pier's listener, on loopback.
sockaddr_in serverAddress() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(9000);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Connects from 127.0.0.(1+k), so that ten thousand connections do not run
// out of ports of one source address.
bool startConnect(Conn& c) {
  c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (c.fd < 0) fail(std::string("socket: ") + std::strerror(errno));
  int on = 1;
  setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Puts off the choice of port from bind to connect, when the target is known, so that one port
  // can serve several distinct connections instead of being reserved by the bind.
  setsockopt(c.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr.s_addr = htonl(0x7F000001u + (nextSource++ % sourceCount));
  if (bind(c.fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) fail("bind");
  const sockaddr_in target = serverAddress();
  int r = connect(c.fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
  // On a nonblocking socket EINPROGRESS is the normal answer. The real outcome is read from
  // SO_ERROR once the socket is reported writable, in onWritable or runIdle.
  if (r != 0 && errno != EINPROGRESS) fail(std::string("connect: ") + std::strerror(errno));
  epoll_event event{};
  // Write interest is needed from the start, since becoming writable is the sign that the connect
  // has ended.
  event.events = EPOLLIN | EPOLLOUT;
  event.data.ptr = &c;
  if (epoll_ctl(epollFd, EPOLL_CTL_ADD, c.fd, &event) != 0) fail("epoll_ctl add");
  return true;
}

// Gives address and port of this end, so that a connection named in an error can be found on the
// server's side.
std::string localPort(int fd) {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(local.sin_port));
}

// ---- HTTP ----

void queueHttpRequests(Conn& c) {
  int batch = 1 + static_cast<int>(nextRandom(c.rng) % 3);  // pipelined
  for (int i = 0; i < batch; ++i) {
    int index = static_cast<int>(nextRandom(c.rng) % fileCount);
    const std::string& content = files[index];
    std::string request = "GET /f" + std::to_string(index) + " HTTP/1.1\r\nHost: 127.0.0.1:9000\r\n";
    Expected e;
    e.payload = content;
    // The size check keeps the empty and 1-byte files out of range requests. With 100 bytes and
    // first = 40, the second draw is modulo 60, so last falls in 40 to 99; size - first is at
    // least 1, so the modulo is never by zero.
    if (content.size() > 10 && nextRandom(c.rng) % 4 == 0) {
      std::size_t first = nextRandom(c.rng) % content.size();
      std::size_t last = first + nextRandom(c.rng) % (content.size() - first);
      request += "Range: bytes=" + std::to_string(first) + "-" + std::to_string(last) + "\r\n";
      // Both ends of a byte range are inclusive, hence the + 1: 40-99 expects 60 bytes.
      e.payload = std::string_view(content).substr(first, last - first + 1);
      e.status = 206;
    }
    request += "\r\n";
    c.out += request;
    c.expected.push_back(e);
  }
}

// Consumes every whole reply in the input; false when more bytes are needed.
bool takeHttpReply(Conn& c) {
  // Takes one reply per call; onReadable calls again until it gives false. On false nothing has
  // been consumed, so the head is simply parsed again when more bytes are there.
  std::string_view in(c.in.data() + c.inUsed, c.in.size() - c.inUsed);
  std::size_t headEnd = in.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return false;
  // Keeps the line end of the last header, so that each header line in head ends in CRLF.
  std::string_view head = in.substr(0, headEnd + 2);
  if (c.expected.empty()) fail("http reply that nobody asked for");
  const Expected& e = c.expected.front();
  if (head.size() < 12 || head.substr(0, 9) != "HTTP/1.1 ") fail("bad status line");
  int status = std::atoi(std::string(head.substr(9, 3)).c_str());
  if (status != e.status) fail("http status " + std::to_string(status) + " for " + std::to_string(e.status));
  std::size_t at = head.find("\r\nContent-Length: ");
  if (at == std::string_view::npos) fail("reply without Content-Length");
  // 18 is the length of the searched text, including its leading CRLF. Twenty characters hold any
  // 64-bit number, and strtoull stops at the CR after the digits.
  std::size_t length = std::strtoull(std::string(head.substr(at + 18, 20)).c_str(), nullptr, 10);
  // Compared before the body is complete, so that a wrong length fails at once instead of waiting
  // for bytes that may not come.
  if (length != e.payload.size()) fail("length " + std::to_string(length) + " for " + std::to_string(e.payload.size()));
  if (in.size() < headEnd + 4 + length) return false;
  if (in.substr(headEnd + 4, length) != e.payload) fail("http body differs");
  c.inUsed += headEnd + 4 + length;
  c.expected.pop_front();
  ++c.verified;
  ++totals.httpReplies;
  totals.httpBytes += length;
  return true;
}

// ---- WebSocket ----

const char* const upgradeRequest =
    "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:9000\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
    "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";

// A masked frame with a fresh key; firstByte is FIN and the opcode.
void appendClientFrame(Conn& c, int firstByte, std::string_view payload) {
  // 0x89 becomes opcode 9 with FIN, 0x00 a continuation without FIN, 0x80 the last continuation.
  pier::testing::ClientFrame frame{.opcode = firstByte & 0x0F, .payload = payload, .fin = (firstByte & 0x80) != 0};
  std::uint32_t key = static_cast<std::uint32_t>(nextRandom(c.rng));
  // The byte order of the key does not matter: the same four bytes are sent and used for masking.
  std::memcpy(frame.key.data(), &key, 4);
  pier::testing::appendClientFrame(c.out, frame);
}

// Half of the draws stay below 4096. Case 1 gives 125 to 127, around the step to the 2-byte
// length; case 2 gives 65535 to 65537, around the step to the 8-byte one. An empty message is
// possible too.
std::size_t messageSize(std::uint64_t& rng) {
  // Mostly small, now and then across the 7-bit, 16-bit and 64-bit length forms.
  switch (nextRandom(rng) % 8) {
    case 0:
      return nextRandom(rng) % 126;
    case 1:
      return 125 + nextRandom(rng) % 3;
    case 2:
      return 65535 + nextRandom(rng) % 3;
    case 3:
      return nextRandom(rng) % 200000;
    default:
      return nextRandom(rng) % 4096;
  }
}

void queueWsMessages(Conn& c) {
  int batch = 1 + static_cast<int>(nextRandom(c.rng) % 4);
  for (int i = 0; i < batch; ++i) {
    std::size_t size = messageSize(c.rng);
    // A random start in the pool makes neighbouring messages differ, so a swapped or shifted echo
    // shows in the comparison. Only the view is kept, with no copy per message.
    std::string_view payload(pool.data() + nextRandom(c.rng) % (poolSize - size), size);
    int opcode = nextRandom(c.rng) % 2 ? 2 : 1;  // the echo does not care whether text is UTF-8
    std::uint64_t shape = nextRandom(c.rng) % 8;
    // At least 3 bytes, so that none of the three fragments is empty. A size of 10 gives cut = 3
    // and fragments of 3, 3 and 4 bytes.
    if (shape == 0 && size >= 3) {
      // Fragmented, with a ping between the fragments: the pong comes first.
      std::size_t cut = size / 3;
      appendClientFrame(c, opcode, payload.substr(0, cut));
      // A control frame may carry at most 125 bytes.
      std::string_view pingPayload = payload.substr(0, std::min<std::size_t>(cut, 125));
      appendClientFrame(c, 0x89, pingPayload);
      // Queued before the message itself: the server can answer the ping at once, but has the
      // whole message only after the last fragment.
      c.expected.push_back({10, pingPayload});
      appendClientFrame(c, 0x00, payload.substr(cut, cut));
      appendClientFrame(c, 0x80, payload.substr(2 * cut));
    } else {
      appendClientFrame(c, 0x80 | opcode, payload);
    }
    // One entry even for a fragmented message, as the echo must come back whole in a single frame.
    c.expected.push_back({opcode, payload});
  }
}

// Takes one server frame and checks it against the oldest expectation. It gives false, with
// nothing consumed, while the header or payload is incomplete.
bool takeWsFrame(Conn& c) {
  std::string_view in(c.in.data() + c.inUsed, c.in.size() - c.inUsed);
  if (in.size() < 2) return false;
  // Unsigned, so that bytes of 0x80 and above are not sign-extended in the shifts below.
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(in[i]); };
  if (byte(1) & 0x80) fail("masked server frame");
  std::uint64_t length = byte(1) & 0x7F;
  std::size_t headSize = 2;
  if (length == 126) {
    if (in.size() < 4) return false;
    // Big-endian: bytes 0x01 0x00 give 256.
    length = (byte(2) << 8) | byte(3);
    headSize = 4;
  } else if (length == 127) {
    if (in.size() < 10) return false;
    length = 0;
    for (int i = 2; i < 10; ++i) length = (length << 8) | byte(i);
    headSize = 10;
  }
  if (in.size() < headSize + length) return false;
  int opcode = byte(0) & 0x0F;
  // Each expectation stands for one complete frame, so a reply split into fragments counts as an
  // error.
  if (!(byte(0) & 0x80)) fail("fragmented server frame");
  std::string_view payload = in.substr(headSize, length);
  if (c.expected.empty()) fail("websocket frame that nobody asked for");
  const Expected& e = c.expected.front();
  if (opcode != e.opcode) fail("frame type " + std::to_string(opcode) + " for " + std::to_string(e.opcode));
  if (payload != e.payload) fail("echoed payload differs");
  // Reached only when a close frame was expected, that is after nextStep queued ours, and with the
  // same payload.
  if (opcode == 8) c.done = true;
  if (opcode == 10) {
    ++totals.pongs;
  } else if (opcode != 8) {
    ++totals.wsMessages;
    totals.wsBytes += length;
    ++c.verified;
  }
  c.inUsed += headSize + length;
  c.expected.pop_front();
  return true;
}

// ---- the loop ----

void flushOut(Conn& c) {
  while (c.outSent < c.out.size()) {
    // MSG_NOSIGNAL turns a broken connection into an error reported by fail, where SIGPIPE would
    // kill the process silently.
    ssize_t n = send(c.fd, c.out.data() + c.outSent, c.out.size() - c.outSent, MSG_NOSIGNAL);
    if (n > 0) {
      c.outSent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EAGAIN) break;
    fail(std::string("send: ") + std::strerror(errno));
  }
  if (c.outSent == c.out.size()) {
    c.out.clear();
    c.outSent = 0;
  }
  watch(c, !c.out.empty());
}

// What a connection does next once everything it asked for has come back.
void nextStep(Conn& c, bool keepGoing) {
  // New work is queued only once the whole previous batch is answered, which bounds what a
  // connection has outstanding.
  if (!c.expected.empty() || c.closing) return;
  if (!keepGoing) {
    if (c.websocket) {
      // Status code 1000, normal closure, in network byte order. Static because the queued
      // expectation keeps a view of it after this function returns.
      static const char goodbye[] = {0x03, static_cast<char>(0xE8)};
      appendClientFrame(c, 0x88, std::string_view(goodbye, 2));
      c.expected.push_back({8, std::string_view(goodbye, 2)});
      c.closing = true;
    } else {
      // HTTP has no closing exchange, so with nothing outstanding the connection is finished at
      // once.
      c.done = true;
    }
    return;
  }
  if (c.websocket) {
    queueWsMessages(c);
  } else {
    queueHttpRequests(c);
  }
}

// Reads until the socket is empty, then parses, then sends. The end of the stream is judged last,
// because the final reply may arrive together with it.
void onReadable(Conn& c, bool keepGoing) {
  char buffer[1 << 16];
  bool ended = false;
  for (;;) {
    ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      c.in.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) {
      ended = true;
      break;
    }
    if (errno == EAGAIN) break;
    fail(std::string("recv: ") + std::strerror(errno));
  }
  if (c.websocket && !c.upgraded) {
    std::size_t end = c.in.find("\r\n\r\n");
    if (end != std::string::npos) {
      if (c.in.compare(0, 13, "HTTP/1.1 101 ") != 0) fail("no upgrade");
      // Bytes behind the 101 head stay in the input and are parsed as frames just below.
      c.inUsed = end + 4;
      c.upgraded = true;
    }
  }
  // nextStep may queue the next batch during this loop; it is sent only at the end, in one flush.
  while ((!c.websocket || c.upgraded) && !c.done && (c.websocket ? takeWsFrame(c) : takeHttpReply(c))) {
    nextStep(c, keepGoing);
  }
  // One erase for all parsed replies, so that the rest of the input is not moved once per reply.
  if (c.inUsed > 0) {
    c.in.erase(0, c.inUsed);
    c.inUsed = 0;
  }
  if (ended) {
    if (c.done) {
      // A socket whose peer has closed stays readable, so it has to leave the epoll set or it
      // would wake the loop continually. The descriptor itself is closed at the end of the run.
      epoll_ctl(epollFd, EPOLL_CTL_DEL, c.fd, nullptr);
      return;
    }
    fail(std::string(c.websocket ? "websocket" : "http") + " connection ended early after " +
         std::to_string(c.verified) + " replies, " + std::to_string(c.expected.size()) + " outstanding, " +
         std::to_string(c.in.size()) + " bytes unparsed, upgraded=" + std::to_string(c.upgraded) + " from " +
         localPort(c.fd));
  }
  if (c.done || (c.websocket && !c.upgraded)) return;
  // Does nothing while replies are outstanding. It is what queues the first messages right after
  // the upgrade, when no frame has been taken yet.
  nextStep(c, keepGoing);
  flushOut(c);
}

void onWritable(Conn& c, bool keepGoing) {
  if (!c.connected) {
    int error = 0;
    socklen_t size = sizeof error;
    // The first writable event ends the nonblocking connect; SO_ERROR tells whether it succeeded.
    getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0) fail(std::string("connect: ") + std::strerror(error));
    c.connected = true;
    if (c.websocket) {
      // Sent alone: frames may follow only after the 101 reply has been seen.
      c.out += upgradeRequest;
    } else {
      nextStep(c, keepGoing);
    }
  }
  flushOut(c);
}

// Runs the loop until every connection is done or the time is up; returns how
// many are done.
std::size_t runLoop(std::vector<Conn>& conns, Clock::time_point stopSending, Clock::time_point giveUp) {
  std::vector<epoll_event> events(1024);
  std::size_t done = 0;
  // Connections already finished count from the start, since the loop below skips them.
  for (Conn& c : conns) done += c.done;
  while (done < conns.size() && Clock::now() < giveUp) {
    // Read once per round, so all connections handled in a round are treated alike.
    bool keepGoing = Clock::now() < stopSending;
    // The 50 ms limit lets the loop check both deadlines even when no socket has anything to
    // report.
    int n = epoll_wait(epollFd, events.data(), static_cast<int>(events.size()), 50);
    for (int i = 0; i < n; ++i) {
      Conn& c = *static_cast<Conn*>(events[i].data.ptr);
      if (c.done) continue;
      if (events[i].events & EPOLLOUT) onWritable(c, keepGoing);
      if (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) onReadable(c, keepGoing);
      // Counts a connection once: finished ones were skipped above, so done can only have turned
      // true in this round.
      if (c.done) ++done;
    }
    if (!keepGoing) {
      // Idle connections with nothing outstanding learn that the time is up.
      for (Conn& c : conns) {
        // Connections still waiting are left alone; they learn it from onReadable after their last
        // reply. A WebSocket must be upgraded first, as a close frame means nothing before that.
        if (!c.done && c.connected && c.expected.empty() && (!c.websocket || c.upgraded)) {
          nextStep(c, false);
          if (c.done) {
            ++done;
          } else {
            flushOut(c);
          }
        }
      }
    }
  }
  return done;
}

// Must run before any mode starts: expectations are views into files and pool, and both keep their
// size from here on.
void setUp() {
  epollFd = epoll_create1(EPOLL_CLOEXEC);
  for (int i = 0; i < fileCount; ++i) files.push_back(fileContent(i));
  pool.resize(poolSize);
  std::uint64_t state = 12345;
  for (char& c : pool) c = static_cast<char>(nextRandom(state));
  // Text that is no number gives 0, which is raised to 1, so the modulo in startConnect never
  // divides by zero.
  if (const char* sources = std::getenv("LOAD_SOURCES")) sourceCount = std::max(1, std::atoi(sources));
}

int writeFiles(const char* dir) {
  for (int i = 0; i < fileCount; ++i) {
    std::string path = std::string(dir) + "/f" + std::to_string(i);
    FILE* f = std::fopen(path.c_str(), "wb");
    // For the empty file fwrite gives 0, which equals the size, so an empty f0 is written and
    // passes.
    if (f == nullptr || std::fwrite(files[i].data(), 1, files[i].size(), f) != files[i].size()) fail("write " + path);
    std::fclose(f);
  }
  return 0;
}

int runMixed(int httpClients, int wsClients, double seconds) {
  // Sized in full up front, because epoll keeps pointers to the elements.
  std::vector<Conn> conns(static_cast<std::size_t>(httpClients + wsClients));
  for (std::size_t i = 0; i < conns.size(); ++i) {
    conns[i].websocket = static_cast<int>(i) >= httpClients;
    // The multiplier is odd, so the seeds differ between connections, and a connection draws the
    // same sequence in each run.
    conns[i].rng = 0x2545F4914F6CDD1Dull * (i + 1);
    startConnect(conns[i]);
  }
  auto start = Clock::now();
  auto stopSending = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  // After sending stops, 20 more seconds are left for outstanding replies and close frames.
  std::size_t done = runLoop(conns, stopSending, stopSending + std::chrono::seconds(20));
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::uint64_t least = UINT64_MAX;
  // Shows a starved connection that the totals would hide.
  for (Conn& c : conns) least = std::min(least, c.verified);
  std::printf(
      "http_replies=%llu\nhttp_bytes=%llu\nws_messages=%llu\nws_bytes=%llu\nws_pongs=%llu\n"
      "least_per_connection=%llu\nseconds=%.2f\n",
      (unsigned long long)totals.httpReplies, (unsigned long long)totals.httpBytes,
      (unsigned long long)totals.wsMessages, (unsigned long long)totals.wsBytes, (unsigned long long)totals.pongs,
      (unsigned long long)least, elapsed);
  // Checked after the printing, so that the figures of a failed run can still be read.
  if (done != conns.size()) fail(std::to_string(conns.size() - done) + " connections did not finish");
  for (Conn& c : conns) close(c.fd);
  std::printf("ok=1\n");
  return 0;
}

// Every connection gets one small request answered; used before and after the hold.
void serveEachOnce(std::vector<Conn>& conns, const char* phase) {
  for (Conn& c : conns) {
    // The previous phase left done set, and runLoop would skip the connection.
    c.done = false;
    c.closing = false;
    c.expected.push_back({0, files[2], 200});
    c.out += "GET /f2 HTTP/1.1\r\nHost: 127.0.0.1:9000\r\n\r\n";
    if (c.connected) flushOut(c);
  }
  // The stop time is the clock's epoch, long past, so keepGoing is false from the first round: a
  // connection is done after its one reply and queues nothing more.
  std::size_t done = runLoop(conns, Clock::time_point{}, Clock::now() + std::chrono::seconds(60));
  if (done != conns.size()) fail(std::to_string(conns.size() - done) + " idle connections not served " + phase);
}

int runIdle(int count) {
  std::vector<Conn> conns(static_cast<std::size_t>(count));
  // A few hundred handshakes at a time, so the listen queue never overflows.
  constexpr int wave = 500;
  // With a count of 1200 the waves are 500, 500 and 200; the next one starts only when the one
  // before is fully connected.
  for (int first = 0; first < count; first += wave) {
    for (int i = first; i < std::min(count, first + wave); ++i) startConnect(conns[i]);
    auto deadline = Clock::now() + std::chrono::seconds(30);
    std::vector<epoll_event> events(1024);
    int pending = std::min(count, first + wave) - first;
    while (pending > 0 && Clock::now() < deadline) {
      int n = epoll_wait(epollFd, events.data(), static_cast<int>(events.size()), 50);
      for (int i = 0; i < n; ++i) {
        Conn& c = *static_cast<Conn*>(events[i].data.ptr);
        // Connections of earlier waves share the epoll set and may show up here; counting them
        // again would end the wave too soon.
        if (c.connected) continue;
        int error = 0;
        socklen_t size = sizeof error;
        getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) fail(std::string("connect: ") + std::strerror(error));
        c.connected = true;
        // Without this an idle connection would be reported writable in each wait, crowding out
        // the new ones.
        watch(c, false);
        --pending;
      }
    }
    if (pending > 0) fail("connections not established");
  }
  serveEachOnce(conns, "at first");
  std::printf("ready=%d\n", count);
  // Whoever holds standard input waits for this line, so it must not linger in the buffer.
  std::fflush(stdout);
  char line[64];
  // The lines read are dropped; only the end of input matters.
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
  }
  // The sockets are not looked at during the hold, so a connection lost meanwhile is noticed here.
  serveEachOnce(conns, "after the hold");
  for (Conn& c : conns) close(c.fd);
  std::printf("ok=1\n");
  return 0;
}

}  // namespace

// One thread's share of the fair run: a request at a time per connection,
// the next sent as soon as the reply (the 100-byte fixture f2) is whole.
void runFairShare(std::vector<int>& fds, std::vector<std::uint64_t>& counts, Clock::time_point countFrom,
                  Clock::time_point stop) {
  static constexpr std::string_view request = "GET /f2 HTTP/1.1\r\nHost: x\r\n\r\n";
  // Each thread has its own epoll set, sockets and counters, so the loop needs no lock.
  const int poller = epoll_create1(EPOLL_CLOEXEC);
  std::vector<std::string> input(fds.size());
  for (std::size_t i = 0; i < fds.size(); ++i) {
    epoll_event event{};
    event.events = EPOLLIN;
    // An index rather than a pointer, as it selects from fds, input and counts alike.
    event.data.u64 = i;
    epoll_ctl(poller, EPOLL_CTL_ADD, fds[i], &event);
    if (send(fds[i], request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
      fail("send");
  }
  std::vector<epoll_event> events(256);
  char buffer[65536];
  while (Clock::now() < stop) {
    int n = epoll_wait(poller, events.data(), static_cast<int>(events.size()), 50);
    for (int e = 0; e < n; ++e) {
      const std::size_t i = events[e].data.u64;
      // These sockets are blocking, so there is one recv per event; a second could stall the whole
      // thread. Bytes left over are reported again by the next wait.
      ssize_t got = recv(fds[i], buffer, sizeof buffer, 0);
      if (got <= 0) fail("the server closed a connection");
      std::string& in = input[i];
      in.append(buffer, static_cast<std::size_t>(got));
      for (;;) {
        std::size_t headEnd = in.find("\r\n\r\n");
        // Whole means head, blank line and 100 body bytes: with headEnd = 150 that is 254 bytes.
        if (headEnd == std::string::npos || in.size() < headEnd + 4 + fileSizes[2]) break;
        if (in.compare(0, 15, "HTTP/1.1 200 OK") != 0) fail("unexpected reply");
        in.erase(0, headEnd + 4 + fileSizes[2]);
        // Replies before countFrom are answered as usual but not counted, so uneven starts between
        // threads do not distort the result.
        if (Clock::now() >= countFrom) ++counts[i];
        if (send(fds[i], request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
          fail("send");
      }
    }
  }
  close(poller);
}

int runFair(int count, int threads, double seconds) {
  std::vector<std::vector<int>> shares(static_cast<std::size_t>(threads));
  for (int i = 0; i < count; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = serverAddress();
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail("connect");
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Dealt out in turn: 10 connections over 4 threads give shares of 3, 3, 2 and 2.
    shares[static_cast<std::size_t>(i % threads)].push_back(fd);
  }
  std::vector<std::vector<std::uint64_t>> counts(shares.size());
  // Taken once, after all connections are open, so the threads count over the same span.
  const Clock::time_point countFrom = Clock::now() + std::chrono::seconds(1);
  const Clock::time_point stop =
      countFrom + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> running;
  for (std::size_t t = 0; t < shares.size(); ++t) {
    // Sized before its thread starts. The outer vectors are not resized later, so the references
    // handed over stay valid.
    counts[t].assign(shares[t].size(), 0);
    running.emplace_back(runFairShare, std::ref(shares[t]), std::ref(counts[t]), countFrom, stop);
  }
  // The counters are plain integers; only after the join may this thread read them.
  for (std::thread& thread : running) thread.join();
  std::uint64_t least = UINT64_MAX, most = 0, total = 0;
  for (const auto& share : counts) {
    for (std::uint64_t n : share) {
      // The gap between least and most is the measure of fairness; the total alone would not show
      // it.
      least = std::min(least, n);
      most = std::max(most, n);
      total += n;
    }
  }
  std::printf("replies=%llu\nleast_per_connection=%llu\nmost_per_connection=%llu\nok=1\n", (unsigned long long)total,
              (unsigned long long)least, (unsigned long long)most);
  for (const auto& share : shares)
    for (int fd : share) close(fd);
  return 0;
}

int main(int argc, char** argv) {
  // Line buffering lets a reader on a pipe see each result line as it is printed, not only at
  // exit.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  setUp();
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "files" && argc == 3) return writeFiles(argv[2]);
  if (mode == "mixed" && argc == 5) return runMixed(std::atoi(argv[2]), std::atoi(argv[3]), std::atof(argv[4]));
  if (mode == "idle" && argc == 3) return runIdle(std::atoi(argv[2]));
  if (mode == "fair" && argc == 5) return runFair(std::atoi(argv[2]), std::atoi(argv[3]), std::atof(argv[4]));
  std::fprintf(stderr,
               "usage: load_client files DIR | mixed HTTP WS SECONDS | idle COUNT | fair COUNT THREADS SECONDS\n");
  // Distinct from the 1 that fail uses, so a wrong call can be told from a failed check.
  return 2;
}
