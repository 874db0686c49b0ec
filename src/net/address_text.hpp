#pragma once
// How a connection names its ends in the log and in error texts: host:port,
// an IPv6 host in brackets, an IPv4 host (also one mapped into IPv6) as a
// dotted quad.

#include <asio.hpp>

#include <string>

namespace pier::net {

// host:port text of an endpoint.
std::string endpointText(const asio::ip::tcp::endpoint& endpoint);

// The peer of a connection, formatted only the first time its text is
// asked for: most connections never log their peer, and formatting is a
// good part of what a new connection costs.
class PeerAddress {
 public:
  PeerAddress() = default;
  explicit PeerAddress(const asio::ip::tcp::endpoint& endpoint) : endpoint_(endpoint) {}
  // A text known already ("unknown" for a socket without a peer).
  explicit PeerAddress(std::string text) : text_(std::move(text)), formatted_(true) {}

  const std::string& text() const {
    if (!formatted_) {
      text_ = endpointText(endpoint_);
      formatted_ = true;
    }
    return text_;
  }

 private:
  asio::ip::tcp::endpoint endpoint_;
  // Filled once, on the connection's own loop, by the first caller.
  mutable std::string text_;
  mutable bool formatted_ = false;
};

// host:port of a socket's own end, or "unknown" when it has none (closed,
// not a socket).
std::string localAddressText(int descriptor);

}  // namespace pier::net
