#include "http/http_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "http/route_table.hpp"
#include "log/log.hpp"
#include "net/event_loops.hpp"
#include "net/listener.hpp"

namespace pier::http {

namespace {

void startConnection(asio::io_context& loop, const net::Listener::Accepted& accepted, RequestHandler& handler) {
  // The socket is made on its own loop's thread, where it lives from now on.
  asio::post(loop, [&loop, accepted, &handler] {
    std::error_code failed;
    asio::ip::tcp::socket socket(loop);
    socket.assign(asio::ip::tcp::v6(), accepted.descriptor, failed);
    if (failed) {
      ::close(accepted.descriptor);
      return;
    }
    asio::ip::tcp::endpoint peer;
    std::memcpy(peer.data(), &accepted.peer, sizeof accepted.peer);
    auto connection = std::make_unique<net::TcpConnection>(std::move(socket), net::endpointText(peer));
    asio::co_spawn(loop, serveConnection(std::move(connection), handler), [](std::exception_ptr) {
      // A failure that escaped the connection (memory ran out, say) ends that
      // connection only; its socket is already closed by unwinding.
    });
  });
}

}  // namespace

net::Error HttpServer::run() {
  std::string listenAddress = address.empty() ? std::string(":http") : address;
  RequestHandler& target = handler != nullptr ? *handler : defaultRouteTable();
  // The loops first: a listener that had taken connections and then found no
  // loop to serve them would reset them as the process ends.
  auto [loops, loopsError] = net::EventLoops::start();
  if (loopsError) return loopsError;
  net::Listener listener;
  if (net::Error error = listener.open(listenAddress)) return error;
  if (net::Error error = listener.setConnectionOptions()) return error;

  using namespace std::chrono_literals;
  std::chrono::milliseconds retryDelay{0};
  for (;;) {
    auto [accepted, error] = listener.accept();
    if (error) {
      if (!net::isTemporaryAcceptFailure(error.code())) return error;
      retryDelay = retryDelay == 0ms ? 5ms : std::min<std::chrono::milliseconds>(retryDelay * 2, 1s);
      LogFormat("http: Accept error: %v; retrying in %v", error, retryDelay);
      std::this_thread::sleep_for(retryDelay);
      continue;
    }
    retryDelay = 0ms;
    startConnection(loops->next(), accepted, target);
  }
}

}  // namespace pier::http
