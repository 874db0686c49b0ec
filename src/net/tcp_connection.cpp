#include "net/tcp_connection.hpp"

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <cerrno>

namespace pier::net {

namespace {
constexpr auto awaitTuple = asio::experimental::as_tuple(asio::use_awaitable);
}

std::string endpointText(const asio::ip::tcp::endpoint& endpoint) {
  asio::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  std::string text;
  if (address.is_v6()) {
    text += '[';
    text += address.to_string();
    text += ']';
  } else {
    text = address.to_string();
  }
  return text + ":" + std::to_string(endpoint.port());
}

TcpConnection::TcpConnection(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {
  std::error_code ignored;
  auto peer = socket_.remote_endpoint(ignored);
  remoteAddress_ = ignored ? std::string("unknown") : endpointText(peer);
  socket_.native_non_blocking(true, ignored);
}

TcpConnection::TcpConnection(asio::ip::tcp::socket socket, std::string remoteAddress)
    : socket_(std::move(socket)), remoteAddress_(std::move(remoteAddress)) {
  std::error_code ignored;
  socket_.native_non_blocking(true, ignored);
}

TcpConnection::~TcpConnection() { close(); }

std::string TcpConnection::localAddress() const {
  std::error_code ignored;
  auto local = socket_.local_endpoint(ignored);
  return ignored ? std::string("unknown") : endpointText(local);
}

Error TcpConnection::failure(const char* operation, const char* systemCall, std::error_code code) const {
  if (code == asio::error::eof) return Error::endOfStream();
  std::string text = std::string(operation) + " tcp " + localAddress() + "->" + remoteAddress_ + ": ";
  if (code == asio::error::operation_aborted || code == asio::error::bad_descriptor) {
    return Error(ErrorKind::network, text + "use of closed network connection", EBADF);
  }
  return Error(ErrorKind::network, text + systemCall + ": " + lowerOsErrorText(code.value()), code.value());
}

Error TcpConnection::timeoutFailure(const char* operation) const {
  return Error(ErrorKind::timeout,
               std::string(operation) + " tcp " + localAddress() + "->" + remoteAddress_ + ": i/o timeout", ETIMEDOUT);
}

Error TcpConnection::closedFailure(const char* operation) const {
  return Error(ErrorKind::network,
               std::string(operation) + " tcp " + remoteAddress_ + ": use of closed network connection", EBADF);
}

asio::awaitable<std::pair<std::size_t, Error>> TcpConnection::readSome(asio::mutable_buffer buffer) {
  if (!socket_.is_open()) co_return std::pair{std::size_t{0}, closedFailure("read")};
  auto [code, count] = co_await socket_.async_read_some(buffer, awaitTuple);
  if (code) co_return std::pair{count, failure("read", "read", code)};
  co_return std::pair{count, Error()};
}

std::size_t TcpConnection::readAvailable(asio::mutable_buffer buffer) {
  if (!socket_.is_open() || buffer.size() == 0) return 0;
  ssize_t got = ::recv(socket_.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

asio::awaitable<Error> TcpConnection::write(asio::const_buffer buffer) {
  co_return co_await write(std::span<const asio::const_buffer>(&buffer, 1));
}

asio::awaitable<Error> TcpConnection::write(std::span<const asio::const_buffer> buffers) {
  if (!socket_.is_open()) co_return closedFailure("write");
  if (writeDeadline_ == Clock::time_point{}) {
    auto [code, count] = co_await asio::async_write(socket_, buffers, awaitTuple);
    if (code) co_return failure("write", "write", code);
    co_return Error();
  }
  if (Clock::now() >= writeDeadline_) co_return timeoutFailure("write");
  // The deadline's timer lives in this frame and both operations are awaited
  // to their end, so no completion can outlive the connection.
  asio::steady_timer deadline(socket_.get_executor(), writeDeadline_);
  auto [order, code, count, timerCode] = co_await asio::experimental::make_parallel_group(
                                             asio::async_write(socket_, buffers, asio::experimental::deferred),
                                             deadline.async_wait(asio::experimental::deferred))
                                             .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 1) co_return timeoutFailure("write");
  if (code) co_return failure("write", "write", code);
  co_return Error();
}

asio::awaitable<std::pair<std::int64_t, Error>> TcpConnection::sendFile(int fileDescriptor, std::int64_t offset,
                                                                        std::int64_t count) {
  std::int64_t sent = 0;
  while (sent < count) {
    if (!socket_.is_open()) co_return std::pair{sent, closedFailure("write")};
    off_t position = offset + sent;
    std::size_t chunk = static_cast<std::size_t>(std::min<std::int64_t>(count - sent, 1 << 30));
    ssize_t got = ::sendfile(socket_.native_handle(), fileDescriptor, &position, chunk);
    if (got > 0) {
      sent += got;
      continue;
    }
    if (got == 0) break;  // the file is shorter than it was
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      auto [code] = co_await socket_.async_wait(asio::socket_base::wait_write, awaitTuple);
      if (code) co_return std::pair{sent, failure("write", "sendfile", code)};
      continue;
    }
    int failed = errno;
    if (failed == EINVAL || failed == ENOSYS || failed == EIO) {
      // Not a file sendfile can read: report it as a file read failure, which
      // ends the body early rather than blaming the socket.
      co_return std::pair{sent, Error::other("sendfile: " + osErrorText(failed), failed)};
    }
    co_return std::pair{sent, failure("write", "sendfile", std::error_code(failed, std::system_category()))};
  }
  co_return std::pair{sent, Error()};
}

Error TcpConnection::setWriteDeadline(Clock::time_point deadline) {
  if (!socket_.is_open()) return closedFailure("set");
  writeDeadline_ = deadline;
  return Error();
}

Error TcpConnection::clearDeadlines() { return setWriteDeadline(Clock::time_point{}); }

Error TcpConnection::closeWrite() {
  if (!socket_.is_open()) return closedFailure("close");
  std::error_code code;
  socket_.shutdown(asio::socket_base::shutdown_send, code);
  if (code) return failure("close", "shutdown", code);
  return Error();
}

Error TcpConnection::close() {
  if (!socket_.is_open()) return closedFailure("close");
  std::error_code code;
  socket_.close(code);
  if (code) {
    // The local address is gone with the descriptor; the peer names the connection.
    return Error(ErrorKind::network, "close tcp " + remoteAddress_ + ": close: " + lowerOsErrorText(code.value()),
                 code.value());
  }
  return Error();
}

}  // namespace pier::net
