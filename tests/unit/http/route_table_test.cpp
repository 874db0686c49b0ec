/*
 * Sends raw HTTP requests over a loopback connection to a route table with two handlers and
 * compares the whole reply as text, so the status line, header order and body are all pinned.
 * Every exchange goes through ask, which builds its own routes, server and client; get wraps it
 * for requests without a body. The expected replies carry "Date: X" because withoutDate masks the
 * header that changes between runs.
 */
#include "http/route_table.hpp"

#include <gtest/gtest.h>

#include "support/loopback_server.hpp"

namespace pier::http {
namespace {

using pier::testing::LoopbackServer;
using pier::testing::RawClient;
using pier::testing::ScriptedHandler;
using pier::testing::withoutDate;

// The view may be held across a suspension, so its text must outlive the coroutine; both handlers
// pass string literals.
asio::awaitable<void> named(ReplyWriter& w, std::string_view name) { co_await w.writeBody(name); }

// The table is given the addresses of its sibling members, so an object must stay where it was
// built. Declared last, the table is destroyed before the handlers.
struct Routes {
  ScriptedHandler files{[](ReplyWriter& w, Request&) { return named(w, "files"); }};
  ScriptedHandler ws{[](ReplyWriter& w, Request&) { return named(w, "ws"); }};
  RouteTable table;
  Routes() {
    table.addRoute("/", &files);
    table.addRoute("/ws", &ws);
  }
};

std::string ask(const std::string& request) {
  Routes routes;
  LoopbackServer server(routes.table);
  RawClient client(server.port());
  client.send(request);
  client.halfClose();
  return withoutDate(client.readAll(std::chrono::milliseconds(3000)));
}

std::string get(const std::string& target, const std::string& method = "GET") {
  return ask(method + " " + target + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
}

// An empty body leaves out Content-Type and gives length 0; with anchor("/ws") as the body the
// length is 38.
std::string redirect(const std::string& location, const std::string& body = "") {
  std::string head = "HTTP/1.1 301 Moved Permanently\r\n";
  if (!body.empty()) head += "Content-Type: text/html; charset=utf-8\r\n";
  head += "Location: " + location + "\r\nDate: X\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n";
  return head + body;
}

std::string anchor(const std::string& location) { return "<a href=\"" + location + "\">Moved Permanently</a>.\n\n"; }

TEST(RouteTable, Dispatch) {
  EXPECT_EQ(get("/ws"), "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 2\r\nConnection: close\r\n\r\nws");
  EXPECT_EQ(get("/ws?x=1"), "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 2\r\nConnection: close\r\n\r\nws");
  // Only the exact, case-sensitive path reaches ws; these all fall to the "/" route.
  for (const char* files : {"/ws/", "/WS", "/", "/a/b"}) {
    EXPECT_EQ(get(files), "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 5\r\nConnection: close\r\n\r\nfiles") << files;
  }
}

TEST(RouteTable, CanonicalRedirects) {
  EXPECT_EQ(get("//ws"), redirect("/ws", anchor("/ws")));
  EXPECT_EQ(get("/a/../ws?x=1"), redirect("/ws?x=1", anchor("/ws?x=1")));
  EXPECT_EQ(get("/ws/."), redirect("/ws", anchor("/ws")));
  EXPECT_EQ(get("/./"), redirect("/", anchor("/")));
  EXPECT_EQ(get("/x/../a%20b"), redirect("/a%20b", anchor("/a%20b")));
  EXPECT_EQ(get("http://h"), redirect("/", anchor("/")));
  // The Location header percent-escapes the two raw bytes in lower-case hex, while the link in the
  // body keeps them as sent.
  EXPECT_EQ(get("/a/..?q=\xC3\xA9"), redirect("/?q=%c3%a9", anchor("/?q=\xC3\xA9")));
  // HEAD gets the type and no body; other methods only the location.
  EXPECT_EQ(get("//ws", "HEAD"),
            "HTTP/1.1 301 Moved Permanently\r\nContent-Type: text/html; charset=utf-8\r\nLocation: /ws\r\n"
            "Date: X\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(get("//ws", "POST"), redirect("/ws"));
}

TEST(RouteTable, StarAndNotFound) {
  EXPECT_EQ(get("*"), "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nDate: X\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(ask("GET * HTTP/1.0\r\n\r\n"), "HTTP/1.0 400 Bad Request\r\nDate: X\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(ask("OPTIONS * HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: X\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(ask("CONNECT example.com:443 HTTP/1.1\r\nConnection: close\r\n\r\n"),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
            "Date: X\r\nContent-Length: 19\r\nConnection: close\r\n\r\n404 page not found\n");
}

TEST(RouteTable, OptionsStarBodyLimit) {
  // A body of 4096 bytes is still read to its end, so the GET sent right behind it is answered on
  // the same connection.
  std::string ok = "OPTIONS * HTTP/1.1\r\nHost: h\r\nContent-Length: 4096\r\n\r\n" + std::string(4096, 'x');
  std::string after = "GET /ws HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(ask(ok + after),
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: X\r\n\r\n"
            "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 2\r\nConnection: close\r\n\r\nws");
  // With 5000 bytes the reply announces the close, and the GET behind the body gets no answer.
  std::string tooLong = "OPTIONS * HTTP/1.1\r\nHost: h\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'x');
  EXPECT_EQ(ask(tooLong + after), "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\nDate: X\r\n\r\n");
}

}  // namespace
}  // namespace pier::http
