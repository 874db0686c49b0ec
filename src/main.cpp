// pier: serves the directory it was started in over HTTP/1.1 on port 9000,
// with a WebSocket echo at "/ws". No arguments, no configuration; the log
// goes to standard error.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <exception>
#include <string>

#include "echo/echo_endpoint.hpp"
#include "fileserver/file_handler.hpp"
#include "fileserver/logging_handler.hpp"
#include "http/http_server.hpp"
#include "http/route_table.hpp"
#include "log/log.hpp"

namespace {

// Started with standard input, output or error closed (`pier 2>&-`), the
// process would give those numbers to its listener and its clients' sockets,
// and log entries would be written onto a socket. /dev/null takes each of
// the three that is not open, before anything else is opened.
void occupyClosedStandardDescriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != descriptor) {
      ::dup2(opened, descriptor);
      ::close(opened);
    }
  }
}

}  // namespace

int main() {
  occupyClosedStandardDescriptors();
  // A client that goes away must not end the process: writes to its socket
  // (sendfile included) fail with EPIPE instead of raising SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);

  const int port = 9000;
  const std::string addr = std::string(1, ':') + std::to_string(port);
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
  try {
    pier::LogFatal(server.run());
  } catch (const std::exception& failure) {
    // Start-up failures are returned as errors; this is the last guard, so
    // that nothing ends the process without its fatal entry and status 1.
    pier::LogFatal(failure.what());
  }
}
