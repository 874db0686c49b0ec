/*
 * Pins the exact wording of endpoint addresses and of TCP failures, along with the kind each
 * failure reports. The failure cases pass -1 as the descriptor, for which the local address reads
 * "unknown", so the expected texts need no real socket.
 */
#include "net/address_text.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "net/tcp_failure.hpp"

namespace pier::net {
namespace {

TEST(AddressText, Endpoints) {
  EXPECT_EQ(endpointText({asio::ip::make_address("127.0.0.1"), 9000}), "127.0.0.1:9000");
  EXPECT_EQ(endpointText({asio::ip::make_address("::ffff:10.0.0.1"), 80}), "10.0.0.1:80");
  // Brackets keep the colons of an IPv6 address apart from the one before the port; the mapped
  // address above is shown as plain IPv4 and gets none.
  EXPECT_EQ(endpointText({asio::ip::make_address("::1"), 9000}), "[::1]:9000");
  EXPECT_EQ(endpointText({asio::ip::make_address("255.255.255.255"), 65535}), "255.255.255.255:65535");
  EXPECT_EQ(endpointText({asio::ip::make_address("0.0.0.0"), 0}), "0.0.0.0:0");
  EXPECT_EQ(localAddressText(-1), "unknown");
}

// The texts of a connection's failures, on a descriptor with no address of
// its own (a connected pair's texts are in the connection's own tests).
TEST(TcpFailure, Texts) {
  const std::string peer = "10.0.0.1:80";
  // The first argument opens the text and the second names the failed call after the peer, as with
  // write and sendfile. An aborted operation leaves the call out, end of stream becomes a bare
  // EOF, and the close cases name only the peer.
  struct Case {
    Error error;
    ErrorKind kind;
    const char* text;
  } cases[] = {
      {tcpFailure("read", "read", std::error_code(ECONNRESET, std::system_category()), -1, peer), ErrorKind::network,
       "read tcp unknown->10.0.0.1:80: read: connection reset by peer"},
      {tcpFailure("write", "sendfile", std::error_code(EPIPE, std::system_category()), -1, peer), ErrorKind::network,
       "write tcp unknown->10.0.0.1:80: sendfile: broken pipe"},
      {tcpFailure("read", "read", asio::error::operation_aborted, -1, peer), ErrorKind::network,
       "read tcp unknown->10.0.0.1:80: use of closed network connection"},
      {tcpFailure("read", "read", asio::error::eof, -1, peer), ErrorKind::endOfStream, "EOF"},
      {tcpTimeout("write", -1, peer), ErrorKind::timeout, "write tcp unknown->10.0.0.1:80: i/o timeout"},
      {tcpClosed("close", peer), ErrorKind::network, "close tcp 10.0.0.1:80: use of closed network connection"},
      {tcpCloseFailure(peer, std::error_code(EIO, std::system_category())), ErrorKind::network,
       "close tcp 10.0.0.1:80: close: input/output error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.text;
    EXPECT_EQ(c.error.message(), c.text);
  }
}

}  // namespace
}  // namespace pier::net
