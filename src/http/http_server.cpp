#include "http/http_server.hpp"

#include <cerrno>
#include <memory>
#include <vector>

#include "http/accept_loop.hpp"
#include "http/route_table.hpp"
#include "net/event_loops.hpp"
#include "net/listener.hpp"

namespace pier::http {

net::Error HttpServer::run() {
  std::string listenAddress = address.empty() ? std::string(":http") : address;
  RequestHandler& target = handler != nullptr ? *handler : defaultRouteTable();
  net::Listener listener;
  std::unique_ptr<AcceptShared> shared;  // the accept loops' state: outlives the loops below
  // The loops first: a listener that had taken connections and then found no
  // loop to serve them would reset them as the process ends.
  auto [loops, loopsError] = net::EventLoops::start();
  if (loopsError) return loopsError;
  if (net::Error error = listener.open(listenAddress)) return error;
  if (net::Error error = listener.setConnectionOptions()) return error;

  std::vector<LoopExecutor> executors;
  for (unsigned i = 0; i < loops->size(); ++i) executors.push_back(loops->loop(i).get_executor());
  shared = std::make_unique<AcceptShared>(listener, target, std::move(executors));
  for (unsigned i = 0; i < loops->size(); ++i) startAccepting(*shared, i);
  // Serving stops only when the listener fails for good; the loops are
  // stopped and joined before the listener and the shared state go.
  return shared->failure.wait();
}

}  // namespace pier::http
