// The loop's kept connection coroutines: a coroutine whose connection ended
// serves the next one, at most maxKept wait, and the ones kept when the loop
// ends go with it (the sanitizer build sees any frame left behind).

#include "http/connection_coroutines.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/counting_handler.hpp"
#include "support/tcp_pair.hpp"

namespace pier::http {
namespace {

using testing::CountingHandler;

using namespace std::chrono_literals;

// Runs the loop's ready work until done() holds, for at most five seconds;
// the kept coroutines keep the loop from ever running out of work.
bool runUntil(asio::io_context& loop, const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + 5s;
  while (!done() && std::chrono::steady_clock::now() < limit) loop.run_one_for(10ms);
  return done();
}

constexpr std::string_view lastRequest = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

TEST(ConnectionCoroutines, AnEndedConnectionsCoroutineServesTheNext) {
  CountingHandler handler;  // outlives the loop and the frames in it
  asio::io_context loop(1);
  ConnectionCoroutines& coroutines = ConnectionCoroutines::of(loop.get_executor());
  for (int round = 1; round <= 3; ++round) {
    auto [client, server] = testing::makeTcpPair(loop);
    asio::write(client, asio::buffer(lastRequest));
    coroutines.serve(std::move(server), handler);
    ASSERT_TRUE(runUntil(loop, [&] { return coroutines.kept() == 1; }));
    EXPECT_EQ(handler.served, round);
    std::string reply;
    asio::error_code ended;
    asio::read(client, asio::dynamic_buffer(reply), ended);  // the server has closed
    EXPECT_EQ(ended, asio::error::eof);
    EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 204");
  }
}

TEST(ConnectionCoroutines, NoMoreThanMaxKeptWaitAndTheLoopEndsThem) {
  CountingHandler handler;
  asio::io_context loop(1);
  ConnectionCoroutines& coroutines = ConnectionCoroutines::of(loop.get_executor());
  constexpr std::size_t open = ConnectionCoroutines::maxKept + 8;
  std::vector<asio::ip::tcp::socket> clients;
  for (std::size_t i = 0; i < open; ++i) {
    auto [client, server] = testing::makeTcpPair(loop);
    coroutines.serve(std::move(server), handler);  // each waits for a request
    clients.push_back(std::move(client));
  }
  EXPECT_EQ(coroutines.kept(), 0u);
  for (auto& client : clients) client.close();
  EXPECT_TRUE(runUntil(loop, [&] { return coroutines.kept() == ConnectionCoroutines::maxKept; }));
  loop.run_for(50ms);
  EXPECT_EQ(coroutines.kept(), ConnectionCoroutines::maxKept);
  EXPECT_EQ(handler.served, 0);
}

}  // namespace
}  // namespace pier::http
