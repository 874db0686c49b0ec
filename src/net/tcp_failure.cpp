/*
 * Turns a failed operation on a connection into an Error with a kind, a text and a code. The
 * functions given a descriptor share connectionText, which looks up the local address at that
 * moment, so they belong before the descriptor is closed; the other two name the peer alone.
 */
#include "net/tcp_failure.hpp"

#include <asio.hpp>

#include <cerrno>

#include "net/address_text.hpp"

namespace pier::net {

namespace {

std::string connectionText(const char* operation, int descriptor, const std::string& remote) {
  return std::string(operation) + " tcp " + localAddressText(descriptor) + "->" + remote + ": ";
}

}  // namespace

Error tcpFailure(const char* operation, const char* systemCall, std::error_code code, int descriptor,
                 const std::string& remote) {
  // Tested before the text is built, so an orderly end costs no address lookup.
  if (code == asio::error::eof) return Error::endOfStream();
  std::string text = connectionText(operation, descriptor, remote);
  // Closing the socket ends a pending wait with operation_aborted, while a call on a closed
  // descriptor gives bad_descriptor; both become the same text and EBADF.
  if (code == asio::error::operation_aborted || code == asio::error::bad_descriptor) {
    return Error(ErrorKind::network, text + "use of closed network connection", EBADF);
  }
  return Error(ErrorKind::network, text + systemCall + ": " + lowerOsErrorText(code.value()), code.value());
}

Error tcpTimeout(const char* operation, int descriptor, const std::string& remote) {
  return Error(ErrorKind::timeout, connectionText(operation, descriptor, remote) + "i/o timeout", ETIMEDOUT);
}

Error tcpClosed(const char* operation, const std::string& remote) {
  return Error(ErrorKind::network, std::string(operation) + " tcp " + remote + ": use of closed network connection",
               EBADF);
}

Error tcpCloseFailure(const std::string& remote, std::error_code code) {
  return Error(ErrorKind::network, "close tcp " + remote + ": close: " + lowerOsErrorText(code.value()), code.value());
}

}  // namespace pier::net
