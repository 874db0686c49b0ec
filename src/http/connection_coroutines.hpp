#pragma once
// The coroutines that serve a loop's connections, kept for the next
// connection when theirs ends. Starting a coroutine costs Asio's spawn (a
// frame of its own around the connection's, two work guards on the
// type-erased executor, a dispatch, and the post of its completion when it
// never had to wait); a kept one is resumed with its next connection by one
// plain call. Each connection still lives its whole life in one coroutine,
// serveConnection, on one loop; only the coroutine around it, which does
// nothing but take the next, is reused.
//
// One set per event loop (an Asio service of its io_context, so that the
// kept coroutines end with the loop), used only by the loop's own thread.

#include <asio.hpp>

#include <memory>
#include <vector>

#include "http/handler.hpp"
#include "net/tcp_connection.hpp"

namespace pier::http {

class ConnectionCoroutines : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;
  // How many kept coroutines a loop holds at most; a coroutine whose
  // connection ends when as many are kept ends too.
  static constexpr std::size_t maxKept = 64;

  explicit ConnectionCoroutines(asio::execution_context& context);

  // The set of the loop that runs executor's work.
  static ConnectionCoroutines& of(const asio::io_context::executor_type& executor);

  // Serves connection on a kept coroutine, or on a new one when none is
  // kept. Called on the loop's own thread, outside any of its coroutines.
  void serve(std::unique_ptr<net::TcpConnection> connection, RequestHandler& handler);

  std::size_t kept() const { return kept_.size(); }

 private:
  using Resume = asio::async_result<asio::use_awaitable_t<>, void(std::unique_ptr<net::TcpConnection>)>::handler_type;

  static asio::awaitable<void> serveInTurn(ConnectionCoroutines& coroutines,
                                           std::unique_ptr<net::TcpConnection> connection, RequestHandler& handler);
  // Waits to be given the next connection (null when the loop ends).
  asio::awaitable<std::unique_ptr<net::TcpConnection>> nextConnection();
  void shutdown() override;

  asio::io_context::executor_type executor_;
  std::vector<Resume> kept_;
};

}  // namespace pier::http
