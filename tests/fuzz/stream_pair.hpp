#pragma once
// A connected pair of stream sockets inside one process, for the targets
// whose code reads from a TcpConnection: the server end becomes the
// connection under test, the client end is written by the target. A Unix
// socket pair behaves like TCP for reads and writes but costs no port and
// leaves no TIME_WAIT behind, so a run can make hundreds of thousands.
//
// The client writes its bytes in pieces and, after each piece, waits until
// the server end has taken every byte of it from the socket, so the reader
// really meets each cut.

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "net/tcp_connection.hpp"

namespace pier::fuzz {

class StreamPair {
 public:
  StreamPair() {
    int fds[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
    serverFd_ = fds[0];
    client.assign(asio::ip::tcp::v4(), fds[1]);
    asio::ip::tcp::socket server(io);
    server.assign(asio::ip::tcp::v4(), fds[0]);
    serverEnd = std::make_unique<net::TcpConnection>(std::move(server));
  }

  // Bytes written by the client that the server end has not read yet.
  std::size_t waitingAtServer() const {
    int waiting = 0;
    if (serverDone || ::ioctl(serverFd_, FIONREAD, &waiting) != 0) return 0;
    return static_cast<std::size_t>(waiting);
  }

  // Writes bytes cut at cuts, then ends the client's output.
  asio::awaitable<void> writePieces(std::string bytes, std::vector<std::size_t> cuts) {
    cuts.push_back(bytes.size());
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
      if (cut <= at) continue;
      auto [code, written] = co_await asio::async_write(client, asio::buffer(bytes.data() + at, cut - at),
                                                        asio::experimental::as_tuple(asio::use_awaitable));
      if (code) break;
      at = cut;
      while (!serverDone && waitingAtServer() > 0) co_await asio::post(io, asio::use_awaitable);
    }
    std::error_code ignored;
    client.shutdown(asio::socket_base::shutdown_send, ignored);
  }

  // Everything the server end sends, up to its close.
  asio::awaitable<void> collectOutput() {
    char chunk[16384];
    for (;;) {
      auto [code, got] =
          co_await client.async_read_some(asio::buffer(chunk), asio::experimental::as_tuple(asio::use_awaitable));
      output.append(chunk, got);
      if (code) break;
    }
  }

  asio::io_context io;
  asio::ip::tcp::socket client{io};
  // Owned here until the code under test takes it.
  std::unique_ptr<net::TcpConnection> serverEnd;
  // Set by the target once the server end stops reading (before it closes).
  bool serverDone = false;
  std::string output;

 private:
  int serverFd_ = -1;
};

}  // namespace pier::fuzz
