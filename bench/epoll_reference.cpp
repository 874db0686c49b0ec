// The reference limit for small HTTP replies: a server that does nothing but
// the unavoidable work. One thread per CPU it may run on, each with its own
// SO_REUSEPORT listener and epoll; every request head (up to its blank line)
// gets the same in-memory reply with a 1024-byte body. A request that asks
// for "Connection: close" gets the reply and then the close. No parsing, no
// file system, no log: what a real server does beyond this is its overhead.
//
//   epoll_reference [port]   (default 9004)

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

std::string makeReply(bool closing) {
  std::string body(1024, 'x');
  return std::string("HTTP/1.1 200 OK\r\nServer: reference\r\nContent-Type: text/plain\r\nContent-Length: 1024\r\n") +
         (closing ? "Connection: close\r\n" : "") + "\r\n" + body;
}

const std::string reply = makeReply(false);
const std::string closingReply = makeReply(true);

int openListener(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4096) != 0) {
    std::perror("epoll_reference: listen");
    std::exit(1);
  }
  return fd;
}

bool asksToClose(std::string_view head) {
  // Good enough for a load generator's fixed requests.
  return head.find("Connection: close") != std::string_view::npos ||
         head.find("connection: close") != std::string_view::npos;
}

// Per connection: the bytes of a request head not yet complete.
struct Client {
  std::string pending;
};

void serve(int port) {
  int listener = openListener(port);
  int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listener;
  ::epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &ev);
  std::vector<Client> clients(1024);
  std::vector<epoll_event> events(512);
  char buffer[16384];
  std::string out;
  for (;;) {
    int n = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), -1);
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == listener) {
        for (;;) {
          int c = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (c < 0) break;
          int one = 1;
          ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          if (static_cast<std::size_t>(c) >= clients.size()) clients.resize(static_cast<std::size_t>(c) * 2);
          clients[static_cast<std::size_t>(c)].pending.clear();
          epoll_event cev{};
          cev.events = EPOLLIN;
          cev.data.fd = c;
          ::epoll_ctl(epoll, EPOLL_CTL_ADD, c, &cev);
        }
        continue;
      }
      Client& client = clients[static_cast<std::size_t>(fd)];
      ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) {
        ::close(fd);
        continue;
      }
      client.pending.append(buffer, static_cast<std::size_t>(got));
      out.clear();
      bool close = false;
      std::size_t start = 0;
      for (;;) {
        std::size_t end = client.pending.find("\r\n\r\n", start);
        if (end == std::string::npos) break;
        close = asksToClose(std::string_view(client.pending).substr(start, end - start));
        out += close ? closingReply : reply;
        start = end + 4;
        if (close) break;
      }
      client.pending.erase(0, start);
      // Replies are small and the socket buffer is empty between requests,
      // so one write nearly always takes them all; a short write just ends
      // the connection rather than complicating the reference.
      if (!out.empty() && ::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) close = true;
      if (close) ::close(fd);
    }
  }
}

unsigned usableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int port = argc > 1 ? std::atoi(argv[1]) : 9004;
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < usableCpus(); ++i) threads.emplace_back(serve, port);
  for (auto& t : threads) t.join();
}
