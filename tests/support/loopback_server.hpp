#pragma once
// An in-process HTTP server on 127.0.0.1 (a free port) that serves every
// connection with the real connection service and a handler of the test's
// choosing, plus a blocking raw client to talk to it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "http/handler.hpp"
#include "http/http_server.hpp"
#include "support/text_match.hpp"

namespace pier::testing {

using HandlerBody = std::function<asio::awaitable<void>(http::ReplyWriter&, http::Request&)>;

class ScriptedHandler : public http::RequestHandler {
 public:
  explicit ScriptedHandler(HandlerBody body) : body_(std::move(body)) {}
  // Hands the body's awaitable back as its own, as the server's handlers do,
  // so that a body that answers by plain calls may hand back an empty one.
  asio::awaitable<void> ServeHTTP(http::ReplyWriter& w, http::Request& r) override { return body_(w, r); }

 private:
  HandlerBody body_;
};

class LoopbackServer {
 public:
  explicit LoopbackServer(http::RequestHandler& handler)
      : handler_(handler), acceptor_(context_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(context_, acceptLoop(), asio::detached);
    thread_ = std::thread([this] { context_.run(); });
  }
  ~LoopbackServer() {
    context_.stop();
    thread_.join();
  }
  unsigned short port() const { return port_; }

 private:
  asio::awaitable<void> acceptLoop() {
    for (;;) {
      auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
      // The accepted socket must look like the real listener's: IPv6 family is
      // not required by the service, only a connected TCP socket.
      asio::co_spawn(context_, http::serveConnection(std::make_unique<net::TcpConnection>(std::move(socket)), handler_),
                     asio::detached);
    }
  }

  http::RequestHandler& handler_;
  asio::io_context context_;
  asio::ip::tcp::acceptor acceptor_;
  unsigned short port_;
  std::thread thread_;
};

// A blocking client socket with a time limit on every read.
class RawClient {
 public:
  explicit RawClient(unsigned short port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void halfClose() { ::shutdown(fd_, SHUT_WR); }
  // Everything until the server closes (or the time runs out).
  std::string readAll(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (readSome(out, deadline)) {
    }
    return out;
  }
  // Reads until the text holds n bytes or the time runs out.
  std::string readAtLeast(std::size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (buffer_.size() < n && readSome(buffer_, deadline)) {
    }
    std::string out = buffer_.substr(0, std::min(n, buffer_.size()));
    buffer_.erase(0, out.size());
    return out;
  }
  // True when the server has closed its side within the limit.
  bool closedByServer(std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    std::string scratch;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (readSome(scratch, deadline)) {
    }
    return eof_;
  }

 private:
  bool readSome(std::string& out, std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    out.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  int fd_ = -1;
  std::string buffer_;
  bool eof_ = false;
};

}  // namespace pier::testing
