#include "http/connection_coroutines.hpp"

#include "http/http_server.hpp"

namespace pier::http {

asio::execution_context::id ConnectionCoroutines::id;

ConnectionCoroutines::ConnectionCoroutines(asio::execution_context& context)
    : service(context), executor_(static_cast<asio::io_context&>(context).get_executor()) {
  // Room for every kept coroutine up front: keeping one never allocates.
  kept_.reserve(maxKept);
}

ConnectionCoroutines& ConnectionCoroutines::of(const asio::io_context::executor_type& executor) {
  return asio::use_service<ConnectionCoroutines>(static_cast<asio::execution_context&>(executor.context()));
}

void ConnectionCoroutines::serve(std::unique_ptr<net::TcpConnection> connection, RequestHandler& handler) {
  if (kept_.empty()) {
    asio::co_spawn(executor_, serveInTurn(*this, std::move(connection), handler), [](std::exception_ptr) {
      // A failure that escaped the connection (memory ran out, say) ends that
      // connection only; its socket is already closed by unwinding.
    });
    return;
  }
  Resume resume = std::move(kept_.back());
  kept_.pop_back();
  // Resumed at once, on this stack: this is the loop's own thread, outside
  // any coroutine, which is all a dispatch to the coroutine's executor
  // would make sure of. It runs until the connection first waits.
  std::move(resume)(std::move(connection));
}

asio::awaitable<void> ConnectionCoroutines::serveInTurn(ConnectionCoroutines& coroutines,
                                                        std::unique_ptr<net::TcpConnection> connection,
                                                        RequestHandler& handler) {
  while (connection) {
    co_await serveConnection(std::move(connection), handler);
    if (coroutines.kept_.size() == maxKept) co_return;
    connection = co_await coroutines.nextConnection();
  }
}

asio::awaitable<std::unique_ptr<net::TcpConnection>> ConnectionCoroutines::nextConnection() {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::unique_ptr<net::TcpConnection>)>(
      [this](Resume resume) { kept_.push_back(std::move(resume)); }, asio::use_awaitable);
}

void ConnectionCoroutines::shutdown() {
  // The loop ends: the kept coroutines end with it (Asio destroys their
  // frames through the loop's queue, which it empties last).
  kept_.clear();
}

}  // namespace pier::http
