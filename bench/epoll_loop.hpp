// The loop both reference servers share: one thread per CPU it may run on,
// each with its own SO_REUSEPORT listener and epoll, reading request heads up
// to their blank line and answering each with whatever the server's respond
// function appends. Keeping the loop common means the two references differ
// only in what a request costs, so their ratio is the price of that work.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace reference {

// Appends the reply to one request head (without its blank line) to out.
using Respond = void (*)(std::string_view head, bool closing, std::string& out);

inline int openListener(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4096) != 0) {
    std::perror("reference: listen");
    std::exit(1);
  }
  return fd;
}

inline bool asksToClose(std::string_view head) {
  // Good enough for a load generator's fixed requests.
  return head.find("Connection: close") != std::string_view::npos ||
         head.find("connection: close") != std::string_view::npos;
}

// Per connection: the bytes of a request head not yet complete.
struct Client {
  std::string pending;
};

inline void addClient(int epoll, int fd, std::vector<Client>& clients) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (static_cast<std::size_t>(fd) >= clients.size()) clients.resize(static_cast<std::size_t>(fd) * 2);
  clients[static_cast<std::size_t>(fd)].pending.clear();
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev);
}

// Answers every complete head in the client's pending bytes; returns whether
// the connection ends after the replies in out.
inline bool answer(Client& client, Respond respond, std::string& out) {
  bool close = false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = client.pending.find("\r\n\r\n", start);
    if (end == std::string::npos) break;
    std::string_view head = std::string_view(client.pending).substr(start, end - start);
    close = asksToClose(head);
    respond(head, close, out);
    start = end + 4;
    if (close) break;
  }
  client.pending.erase(0, start);
  return close;
}

inline void serve(int port, Respond respond) {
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
        for (int c; (c = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;)
          addClient(epoll, c, clients);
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
      bool close = answer(client, respond, out);
      // Replies are small and the socket buffer is empty between requests,
      // so one write nearly always takes them all; a short write just ends
      // the connection rather than complicating the reference.
      if (!out.empty() && ::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) close = true;
      if (close) ::close(fd);
    }
  }
}

inline unsigned usableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return 1;
}

inline void run(int port, Respond respond) {
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < usableCpus(); ++i) threads.emplace_back(serve, port, respond);
  for (auto& t : threads) t.join();
}

}  // namespace reference
