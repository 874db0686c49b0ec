// pier: serves the directory it was started in over HTTP/1.1 on port 9000,
// with a WebSocket echo at "/ws". No arguments, no configuration; the log
// goes to standard error.

#include <csignal>
#include <string>

#include "echo/echo_endpoint.hpp"
#include "fileserver/file_handler.hpp"
#include "fileserver/logging_handler.hpp"
#include "http/http_server.hpp"
#include "http/route_table.hpp"
#include "log/log.hpp"

int main() {
  // A client that goes away must not end the process: writes to its socket
  // (sendfile included) fail with EPIPE instead of raising SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);

  const int port = 9000;
  const std::string addr = ":" + std::to_string(port);
  const std::string dir = "./";
  pier::LogFormat("Starting server on %s", addr);

  pier::fileserver::FileHandler fs(dir);
  pier::fileserver::LoggingHandler loggingHandler(&fs);
  pier::http::RouteTable& routes = pier::http::defaultRouteTable();
  routes.addRoute("/", &loggingHandler);
  routes.addRouteFunction("/ws", pier::echo::handleWebSocket);

  pier::http::HttpServer server;
  server.address = addr;
  pier::LogFormat("Server is configured and serving on port %d...", port);
  pier::LogFatal(server.run());
}
