#pragma once
// What a handler gets when it takes the TCP connection over for another
// protocol: the connection with its deadlines cleared, the service's own read
// buffer holding every byte received after the request head, and an empty
// write buffer of 4096 bytes.

#include <cstddef>
#include <memory>

#include "net/buffered_reader.hpp"
#include "net/tcp_connection.hpp"

namespace pier::http {

struct ConnectionTakeOver {
  std::unique_ptr<net::TcpConnection> connection;
  std::unique_ptr<net::BufferedReader> reader;
  std::unique_ptr<char[]> writeBuffer;
  std::size_t writeBufferSize = 0;
};

}  // namespace pier::http
