#pragma once
// How a connection names its ends in the log and in error texts: host:port,
// an IPv6 host in brackets, an IPv4 host (also one mapped into IPv6) as a
// dotted quad.

#include <asio.hpp>

#include <string>

namespace pier::net {

// host:port text of an endpoint.
std::string endpointText(const asio::ip::tcp::endpoint& endpoint);

// host:port of a socket's own end, or "unknown" when it has none (closed,
// not a socket).
std::string localAddressText(int descriptor);

}  // namespace pier::net
