#pragma once
// What the connection service keeps for one TCP connection: the connection,
// its 4096-byte read buffer, its 4096-byte write buffer, the reply body
// buffer and the reused Request. All of it is made once per connection and
// reused for every request on it.

#include <memory>
#include <string>
#include <string_view>

#include "http/request.hpp"
#include "http/request_body.hpp"
#include "http/request_parser.hpp"
#include "net/buffered_reader.hpp"
#include "net/tcp_connection.hpp"

namespace pier::http {

constexpr std::size_t readBufferSize = 4096;
constexpr std::size_t writeBufferSize = 4096;
constexpr std::size_t replyBodyBufferSize = 2048;

class ConnectionState {
 public:
  explicit ConnectionState(std::unique_ptr<net::TcpConnection> connection);

  net::TcpConnection& connection() { return *connection_; }
  net::BufferedReader& reader() { return *reader_; }

  // The write buffer: bytes wait here until flushOutput, or go out together
  // with it in one gathered write when they do not fit.
  asio::awaitable<net::Error> writeOutput(std::string_view bytes);
  asio::awaitable<net::Error> flushOutput();
  bool outputFailed() const { return static_cast<bool>(writeError_); }
  const net::Error& writeError() const { return writeError_; }

  // Hands the connection and both buffers to a new owner.
  std::unique_ptr<net::TcpConnection> releaseConnection() { return std::move(connection_); }
  std::unique_ptr<net::BufferedReader> releaseReader() { return std::move(reader_); }
  std::unique_ptr<char[]> releaseWriteBuffer() { return std::move(output_); }
  bool released() const { return connection_ == nullptr; }

  Request request;
  RequestHeadParser parser;
  RequestBodyStream body;
  HeaderFields replyHeader;    // reused by every reply on the connection
  HeaderFields scratchHeader;  // where changes after the status go
  std::unique_ptr<char[]> replyBody{new char[replyBodyBufferSize]};
  std::string overflow;  // a request head larger than the read buffer

 private:
  std::unique_ptr<net::TcpConnection> connection_;
  std::unique_ptr<net::BufferedReader> reader_;
  std::unique_ptr<char[]> output_{new char[writeBufferSize]};
  std::size_t outputFill_ = 0;
  net::Error writeError_;
};

}  // namespace pier::http
