// Opens many connections to a server and leaves them idle, so that the
// server's memory per idle connection can be read from /proc.
//
//   idle_conns --port P --connections N --mode http|ws [--path /1k.txt] [--sources K]
//
// http: every connection makes one keep-alive GET of PATH and reads the whole
//       reply (by its Content-Length), then stays open.
// ws:   every connection completes the WebSocket opening handshake on PATH,
//       then stays open.
// When all are open it prints "READY N" and holds them until standard input
// closes (or a signal ends it). Exits non-zero if any connection fails.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool readHead(int fd, std::string& head) {
  char ch;
  while (head.size() < 16384) {
    if (::read(fd, &ch, 1) != 1) return false;
    head.push_back(ch);
    if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return true;
  }
  return false;
}

long contentLength(const std::string& head) {
  for (const char* name : {"Content-Length:", "content-length:"}) {
    std::size_t at = head.find(name);
    if (at != std::string::npos) return std::strtol(head.c_str() + at + std::strlen(name), nullptr, 10);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 9000, connections = 10000, sources = 1;
  std::string mode = "http", path;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--port")
      port = std::atoi(value);
    else if (name == "--connections")
      connections = std::atoi(value);
    else if (name == "--mode")
      mode = value;
    else if (name == "--path")
      path = value;
    else if (name == "--sources")
      sources = std::atoi(value);
    else {
      std::fprintf(stderr, "idle_conns: unknown option %s\n", name.c_str());
      return 2;
    }
  }
  if (path.empty()) path = mode == "ws" ? "/ws" : "/1k.txt";
  if (sources < 1 || sources > 250) sources = 1;

  std::string request;
  if (mode == "ws") {
    request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
              "Sec-WebSocket-Version: 13\r\n\r\n";
  } else {
    request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  }

  std::vector<int> open;
  open.reserve(static_cast<std::size_t>(connections));
  std::vector<char> body(1 << 20);
  for (int i = 0; i < connections; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl((127u << 24) | (1u + static_cast<unsigned>(i % sources)));
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string head;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 ||
        ::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()) || !readHead(fd, head)) {
      std::fprintf(stderr, "idle_conns: connection %d failed: %s\n", i, std::strerror(errno));
      return 1;
    }
    const char* want = mode == "ws" ? "HTTP/1.1 101" : "HTTP/1.1 200";
    if (head.rfind(want, 0) != 0) {
      std::fprintf(stderr, "idle_conns: connection %d got: %.100s\n", i, head.c_str());
      return 1;
    }
    if (mode != "ws") {
      long left = contentLength(head);
      if (left < 0 || left > static_cast<long>(body.size())) {
        std::fprintf(stderr, "idle_conns: reply without a usable Content-Length\n");
        return 1;
      }
      while (left > 0) {
        ssize_t n = ::read(fd, body.data(), static_cast<std::size_t>(left));
        if (n <= 0) {
          std::fprintf(stderr, "idle_conns: reply body cut short\n");
          return 1;
        }
        left -= n;
      }
    }
    open.push_back(fd);
  }
  std::printf("READY %zu\n", open.size());
  std::fflush(stdout);
  char ch;
  while (::read(0, &ch, 1) > 0) {
  }
  for (int fd : open) ::close(fd);
  return 0;
}
