#pragma once
// The errors of a TCP connection's operations, each naming the connection
// by its addresses: "read tcp A->B: read: connection reset by peer",
// "write tcp A->B: i/o timeout", "read tcp B: use of closed network
// connection". Made only when an operation fails, so the local address is
// looked up then and not kept.

#include <string>
#include <system_error>

#include "net/error.hpp"

namespace pier::net {

// A failed system call of an operation on the connected socket descriptor
// whose peer is remote. The end of the stream is Error::endOfStream(); an
// operation ended by closing the socket is the closed connection's error.
Error tcpFailure(const char* operation, const char* systemCall, std::error_code code, int descriptor,
                 const std::string& remote);

// An operation that passed its deadline.
Error tcpTimeout(const char* operation, int descriptor, const std::string& remote);

// An operation on a connection that is already closed; only the peer names it.
Error tcpClosed(const char* operation, const std::string& remote);

// Closing the descriptor failed; it is gone, so only the peer names the connection.
Error tcpCloseFailure(const std::string& remote, std::error_code code);

}  // namespace pier::net
