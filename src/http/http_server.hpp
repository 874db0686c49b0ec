#pragma once
// The HTTP/1.1 server record. run() starts the event loops, listens on the
// address, lets every loop accept and serve connections, and returns only
// when listening fails for good.

#include <string>

#include "http/handler.hpp"
#include "net/error.hpp"
#include "net/tcp_connection.hpp"

namespace pier::http {

struct HttpServer {
  std::string address;                // ":9000": every interface
  RequestHandler* handler = nullptr;  // none: the default route table

  net::Error run();
};

// Serves one accepted connection on the current event loop until it closes.
asio::awaitable<void> serveConnection(std::unique_ptr<net::TcpConnection> connection, RequestHandler& handler);

}  // namespace pier::http
