/*
 * Checks how a listening socket reports a failed bind and what the sockets it accepts look like.
 * Both tests open ":0" and ask for the port afterwards, so they never compete for a fixed one. The
 * second connects a real client over loopback and reads the options back from the accepted
 * descriptor.
 */
#include "net/listener.hpp"

#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <asio.hpp>

#include "net/tcp_connection.hpp"

namespace pier::net {
namespace {

TEST(Listener, BindFailureText) {
  Listener first;
  ASSERT_FALSE(first.open(":0"));
  Listener second;
  std::string address(1, ':');
  address += std::to_string(first.port());
  // The port is still held by first, so this bind must fail with the address exactly as it was
  // passed.
  Error error = second.open(address);
  EXPECT_EQ(error.message(), std::string("listen tcp ").append(address).append(": bind: Address already in use"));
  EXPECT_TRUE(isTemporaryAcceptFailure(EMFILE));
  EXPECT_FALSE(isTemporaryAcceptFailure(EBADF));
}

TEST(Listener, AcceptedSocketsInheritTheConnectionOptions) {
  Listener listener;
  ASSERT_FALSE(listener.open(":0"));
  ASSERT_FALSE(listener.setConnectionOptions());
  asio::io_context context;
  asio::ip::tcp::socket client(context);
  client.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(listener.port())});
  auto [accepted, error] = listener.accept();
  ASSERT_FALSE(error);
  auto option = [&](int level, int name) {
    // Starting at 0 makes a failed getsockopt fail the checks below.
    int value = 0;
    socklen_t length = sizeof value;
    getsockopt(accepted.descriptor, level, name, &value, &length);
    return value;
  };
  EXPECT_NE(option(IPPROTO_TCP, TCP_NODELAY), 0);
  EXPECT_NE(option(SOL_SOCKET, SO_KEEPALIVE), 0);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 15);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 15);
  asio::ip::tcp::endpoint peer;
  std::memcpy(peer.data(), &accepted.peer, sizeof accepted.peer);
  EXPECT_EQ(endpointText(peer), "127.0.0.1:" + std::to_string(client.local_endpoint().port()));
  // The accepted descriptor is a plain number here, so the test closes it itself.
  close(accepted.descriptor);
}

}  // namespace
}  // namespace pier::net
