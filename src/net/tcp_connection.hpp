#pragma once
// One accepted TCP connection: awaited reads and writes, gathered writes,
// sendfile, a write deadline, half-close and close. Every failure comes back
// as an Error whose text has the form "read tcp A->B: read: <os text>".

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "net/error.hpp"

namespace pier::net {

using Clock = std::chrono::steady_clock;

class TcpConnection {
 public:
  explicit TcpConnection(asio::ip::tcp::socket socket);
  // When the peer's address is known already (from accept), no call asks for it.
  TcpConnection(asio::ip::tcp::socket socket, std::string remoteAddress);
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  asio::ip::tcp::socket& socket() { return socket_; }
  asio::any_io_executor executor() { return socket_.get_executor(); }

  // host:port of the peer; IPv6 hosts in brackets, IPv4 (also v4-mapped) dotted.
  const std::string& remoteAddress() const { return remoteAddress_; }
  std::string localAddress() const;

  // Reads at least one byte. The orderly end of the stream gives Error::endOfStream().
  asio::awaitable<std::pair<std::size_t, Error>> readSome(asio::mutable_buffer buffer);
  // Bytes that have already arrived, copied without waiting (0 when none).
  std::size_t readAvailable(asio::mutable_buffer buffer);

  // Writes every byte, in order, or fails. Several buffers leave as one gathered write.
  asio::awaitable<Error> write(asio::const_buffer buffer);
  asio::awaitable<Error> write(std::span<const asio::const_buffer> buffers);
  // Copies count bytes of the file from offset with sendfile. Gives the bytes
  // sent; fewer than count without an error means the file ended early.
  asio::awaitable<std::pair<std::int64_t, Error>> sendFile(int fileDescriptor, std::int64_t offset, std::int64_t count);

  // Deadline for later writes; Clock::time_point{} clears it. A write that
  // passes it fails with "i/o timeout" and leaves the stream unusable.
  Error setWriteDeadline(Clock::time_point deadline);
  Error clearDeadlines();

  Error closeWrite();
  Error close();
  bool isOpen() const { return socket_.is_open(); }

 private:
  Error failure(const char* operation, const char* systemCall, std::error_code code) const;
  Error timeoutFailure(const char* operation) const;
  Error closedFailure(const char* operation) const;

  asio::ip::tcp::socket socket_;
  std::string remoteAddress_;
  Clock::time_point writeDeadline_{};
};

// host:port text of an endpoint, as the connection prints addresses.
std::string endpointText(const asio::ip::tcp::endpoint& endpoint);

}  // namespace pier::net
