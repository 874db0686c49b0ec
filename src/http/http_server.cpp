#include "http/http_server.hpp"

#include <cerrno>

#include "http/accept_loop.hpp"
#include "http/route_table.hpp"
#include "net/event_loops.hpp"
#include "net/listener.hpp"

namespace pier::http {

net::Error HttpServer::run() {
  std::string listenAddress = address.empty() ? std::string(":http") : address;
  RequestHandler& target = handler != nullptr ? *handler : defaultRouteTable();
  // The accept loops use these three: made before the loops, they outlive them.
  AcceptBackOff backOff;
  ServingFailure failure;
  net::Listener listener;
  // The loops first: a listener that had taken connections and then found no
  // loop to serve them would reset them as the process ends.
  auto [loops, loopsError] = net::EventLoops::start();
  if (loopsError) return loopsError;
  if (net::Error error = listener.open(listenAddress)) return error;
  if (net::Error error = listener.setConnectionOptions()) return error;

  for (unsigned i = 0; i < loops->size(); ++i) {
    asio::co_spawn(loops->loop(i), acceptLoop(listener, target, backOff, failure),
                   [&failure](std::exception_ptr thrown) {
                     if (thrown) failure.report(net::Error::other("accept loop: out of memory", ENOMEM));
                   });
  }
  // Serving stops only when the listener fails for good; the loops are
  // stopped and joined before the three above go.
  return failure.wait();
}

}  // namespace pier::http
