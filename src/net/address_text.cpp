/*
 * Turns socket endpoints into host:port text; localAddressText asks the kernel for a descriptor's
 * own end and passes it to endpointText, so both ends of a connection read alike.
 */
#include "net/address_text.hpp"

#include <sys/socket.h>

#include <charconv>

namespace pier::net {

std::string endpointText(const asio::ip::tcp::endpoint& endpoint) {
  asio::ip::address address = endpoint.address();
  // An IPv4 peer on an IPv6 socket appears as ::ffff:a.b.c.d; unwrapped here, it takes the
  // dotted-quad path below.
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  if (address.is_v6()) {
    std::string text(1, '[');
    text += address.to_string();
    text += "]:";
    text += std::to_string(endpoint.port());
    return text;
  }
  // Every accepted connection is named, nearly always by an IPv4 address:
  // written by hand, as the C library formats dotted quads through printf.
  auto appendNumber = [](std::string& text, unsigned number) {
    // Eight characters suffice: the longest number passed is a port, at most 65535.
    char digits[8];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
  };
  std::string text;
  const asio::ip::address_v4::bytes_type bytes = address.to_v4().to_bytes();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += '.';
    appendNumber(text, bytes[i]);
  }
  text += ':';
  appendNumber(text, endpoint.port());
  return text;
}

std::string localAddressText(int descriptor) {
  asio::ip::tcp::endpoint local;
  // Goes in as the room available and comes back as the length used, which resize records.
  socklen_t size = static_cast<socklen_t>(local.capacity());
  if (descriptor < 0 || ::getsockname(descriptor, local.data(), &size) != 0) return "unknown";
  local.resize(size);
  return endpointText(local);
}

}  // namespace pier::net
