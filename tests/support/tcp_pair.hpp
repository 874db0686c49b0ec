#pragma once
// A connected loopback TCP pair on one io_context, for the tests of code
// that reads and writes through a TcpConnection: the client end stays a
// plain socket the test writes to and reads from, the server end is the
// connection under test. runTask drives one coroutine to its end on that
// context, so a test reads top to bottom.

#include <asio.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "net/tcp_connection.hpp"

namespace pier::testing {

// Runs one coroutine to its end on io and gives its result.
template <typename T>
T runTask(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> result;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) result = std::move(value);
  });
  io.restart();
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

// No delay on the client, so each write a test makes leaves at once.
inline std::pair<asio::ip::tcp::socket, std::unique_ptr<net::TcpConnection>> makeTcpPair(asio::io_context& io) {
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  asio::ip::tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  client.set_option(asio::ip::tcp::no_delay(true));
  asio::ip::tcp::socket server(io);
  acceptor.accept(server);
  return {std::move(client), std::make_unique<net::TcpConnection>(std::move(server))};
}

// The pair with its own context, for tests that need nothing else.
struct TcpPair {
  asio::io_context io;
  asio::ip::tcp::socket client{io};
  std::unique_ptr<net::TcpConnection> server;

  TcpPair() { std::tie(client, server) = makeTcpPair(io); }
  template <typename T>
  T run(asio::awaitable<T> task) {
    return runTask(io, std::move(task));
  }
};

}  // namespace pier::testing
