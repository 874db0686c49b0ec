// The state the accept loops share: the spread of connections over the
// loops and the one back-off sequence for temporary failures.

#include "http/accept_loop.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>
#include <vector>

#include "log/log.hpp"
#include "net/listener.hpp"
#include "support/counting_handler.hpp"
#include "support/text_match.hpp"

namespace pier::http {
namespace {

using testing::CountingHandler;

TEST(LoopShares, ABurstOnOneLoopSpreadsOverAll) {
  LoopShares shares(4);
  std::vector<int> taken(4);
  // The first loop to wake accepts every connection of a burst.
  for (int i = 0; i < 64; ++i) ++taken[shares.take(0)];
  for (int count : taken) EXPECT_NEAR(count, 16, 1);
}

TEST(LoopShares, ALoopNotAheadKeepsWhatItAccepts) {
  LoopShares shares(2);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(shares.take(1), 1u);
    EXPECT_EQ(shares.take(0), 0u);
  }
}

TEST(AcceptLoop, ABurstIsTakenWithinAFewPassesOfABusyLoop) {
  // A loop that is busy with its other connections runs through its queue
  // again and again; the connections of a burst must not wait one pass each.
  net::Listener listener;
  ASSERT_FALSE(listener.open(":0"));
  CountingHandler handler;  // outlives the loop and the connections' frames in it
  asio::io_context loop(1);
  AcceptShared shared(listener, handler, {loop.get_executor()});

  constexpr int burst = 200;
  std::vector<int> clients;
  for (int i = 0; i < burst; ++i) {
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(listener.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const char request[] = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(client, request, sizeof request - 1, 0), static_cast<ssize_t>(sizeof request - 1));
    clients.push_back(client);
  }

  int passes = 0;
  auto busy = [&]() -> asio::awaitable<void> {
    while (handler.served < burst && passes < 10 * burst) {
      co_await asio::post(asio::use_awaitable);
      ++passes;
    }
    loop.stop();
  };
  startAccepting(shared, 0);
  asio::co_spawn(loop, busy(), asio::detached);
  loop.run();

  EXPECT_EQ(handler.served, burst);
  EXPECT_LT(passes, burst / 4);
  for (int client : clients) ::close(client);
}

std::string logged(int descriptor) {
  std::string text(65536, '\0');
  ssize_t length = pread(descriptor, text.data(), text.size(), 0);
  text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return testing::withoutStamps(text);
}

TEST(AcceptBackOff, LoopsFailingTogetherShowOneSequence) {
  char name[] = "/tmp/pier-log-XXXXXX";
  int descriptor = mkstemp(name);
  unlink(name);
  log::setDestination(descriptor);

  AcceptBackOff backOff;
  const net::Error failure = net::Error::other("accept tcp [::]:9000: accept4: too many open files", EMFILE);
  auto first = backOff.failed(failure);
  EXPECT_EQ(backOff.failed(failure), first);  // another loop joins the wait
  std::this_thread::sleep_until(first);
  auto second = backOff.failed(failure);
  EXPECT_GE(second - first, std::chrono::milliseconds(10));
  backOff.succeeded();
  std::this_thread::sleep_until(second);
  backOff.failed(failure);

  log::setDestination(2);
  EXPECT_EQ(logged(descriptor),
            "http: Accept error: accept tcp [::]:9000: accept4: too many open files; retrying in 5ms\n"
            "http: Accept error: accept tcp [::]:9000: accept4: too many open files; retrying in 10ms\n"
            "http: Accept error: accept tcp [::]:9000: accept4: too many open files; retrying in 5ms\n");
  close(descriptor);
}

}  // namespace
}  // namespace pier::http
