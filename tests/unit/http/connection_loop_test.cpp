// The connection service as a client sees it, beyond what the reply writer
// decides: what happens to a connection whose handler fails.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "http/http_server.hpp"
#include "log/log.hpp"
#include "support/loopback_server.hpp"

namespace pier::http {
namespace {

using pier::testing::LoopbackServer;
using pier::testing::RawClient;
using pier::testing::ScriptedHandler;
using pier::testing::withoutDate;

const std::string get11 = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";

// Both clients connect before the failure, so the later reply to the survivor shows that the
// exception ended neither the server nor the other connection.
TEST(ConnectionService, AHandlerThatThrowsIsLoggedAndOnlyItsConnectionCloses) {
  char name[] = "/tmp/pier-panic-XXXXXX";
  int logFile = mkstemp(name);
  // The file has no name from here on but stays usable through the descriptor, and vanishes when
  // that is closed.
  unlink(name);
  log::setDestination(logFile);
  auto throwing = [](ReplyWriter& w, Request& r) -> asio::awaitable<void> {
    if (r.url.path == "/boom") throw std::runtime_error("boom");
    co_await w.writeBody("fine");
  };
  ScriptedHandler handler(throwing);
  LoopbackServer server(handler);
  RawClient survivor(server.port());
  RawClient victim(server.port());
  victim.send("GET /boom HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(victim.readAll(), "");  // closed without a reply
  survivor.send(get11);
  // 79 is the full reply length: 17 for the status line, 37 for the Date line, 19 for
  // Content-Length, 2 for the blank line and 4 for "fine".
  EXPECT_EQ(withoutDate(survivor.readAtLeast(79)), "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 4\r\n\r\nfine");
  // Logging goes back to standard error before the file's descriptor is closed.
  log::setDestination(2);
  char text[4096] = {};
  ssize_t length = pread(logFile, text, sizeof text - 1, 0);
  close(logFile);
  ASSERT_GT(length, 0);
  std::string entry(text, static_cast<std::size_t>(length));
  EXPECT_TRUE(testing::matches(entry, std::string(testing::stampPattern) + "http: panic serving 127.0.0.1:%: boom\n*"))
      << entry;
}
}  // namespace
}  // namespace pier::http
