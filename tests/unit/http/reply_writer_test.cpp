// The reply writer as the wire sees it: each case is a handler behaviour and
// the exact bytes that a request gets back.

#include "http/reply_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/loopback_server.hpp"

namespace pier::http {
namespace {

using pier::testing::HandlerBody;
using pier::testing::LoopbackServer;
using pier::testing::RawClient;
using pier::testing::ScriptedHandler;
using pier::testing::withoutDate;

// Runs one connection from start to end against a real server and returns what the client read,
// with the date masked. The request may hold several requests in a row; their replies then come
// back joined. Locals are destroyed in reverse order, so the handler outlives the server that was
// given it.
std::string serveOnce(HandlerBody body, const std::string& request) {
  ScriptedHandler handler(std::move(body));
  LoopbackServer server(handler);
  RawClient client(server.port());
  client.send(request);
  // Ends the sending side. After the last request the server then finds the end of input, where a
  // kept connection would otherwise wait for another request.
  client.halfClose();
  return withoutDate(client.readAll(std::chrono::milliseconds(3000)));
}

const std::string get11 = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
const std::string get10 = "GET / HTTP/1.0\r\n\r\n";
const std::string head11 = "HEAD / HTTP/1.1\r\nHost: h\r\n\r\n";

// An empty content type sets no field, and the expected replies then show none, so the writer adds
// no type by itself. The lambda's captures live in the closure and not in the coroutine's frame,
// so the HandlerBody must outlive the awaitable that it returns.
HandlerBody writes(std::string body, std::string contentType = "text/plain; charset=utf-8") {
  return [body, contentType](ReplyWriter& w, Request&) -> asio::awaitable<void> {
    if (!contentType.empty()) w.replyHeader().set("Content-Type", contentType);
    co_await w.writeBody(body);
  };
}

// The lone co_return makes the lambda a coroutine; with an empty body it would return no awaitable
// at all.
HandlerBody nothing() {
  return [](ReplyWriter&, Request&) -> asio::awaitable<void> { co_return; };
}

struct ReplyCase {
  const char* name;
  HandlerBody handler;
  std::string request;
  std::string reply;
};

// Several rows send two requests at once to show whether the connection goes on: two replies mean
// that it was kept, one means that it ended. The 3000 bytes for HTTP/1.0 exceed the buffer of
// 2048, and as that version has no chunked encoding, only the end of the connection can mark the
// end of the body.
std::vector<ReplyCase> replyCases() {
  std::string exact(2048, 'a');
  std::string over(2049, 'b');
  std::string http10Body(3000, 'c');
  return {
      {"short_body_gets_its_exact_length", writes("hello"), get11,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: X\r\nContent-Length: 5\r\n\r\nhello"},
      {"nothing_written_is_an_empty_200", nothing(), get11, "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 0\r\n\r\n"},
      {"nothing_written_on_HEAD_declares_nothing", nothing(), head11, "HTTP/1.1 200 OK\r\nDate: X\r\n\r\n"},
      {"a_full_buffer_still_gets_a_length", writes(exact, ""), get11,
       "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 2048\r\n\r\n" + exact},
      {"one_byte_over_the_buffer_goes_in_chunks", writes(over, ""), get11,
       "HTTP/1.1 200 OK\r\nDate: X\r\nTransfer-Encoding: chunked\r\n\r\n801\r\n" + over + "\r\n0\r\n\r\n"},
      {"a_long_body_on_HTTP_1_0_ends_with_the_connection", writes(http10Body, ""), get10,
       "HTTP/1.0 200 OK\r\nDate: X\r\n\r\n" + http10Body},
      {"small_writes_are_chunked_per_buffer_full",
       [](ReplyWriter& w, Request&) -> asio::awaitable<void> {
         // The temporary string lives until its co_await expression is finished, so the write may
         // suspend while it still refers to the bytes. The third piece is split: 48 of its bytes
         // fill the first chunk and 952 go into the second.
         for (int i = 0; i < 3; ++i) co_await w.writeBody(std::string(1000, 'x'));
       },
       get11,
       "HTTP/1.1 200 OK\r\nDate: X\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" + std::string(2048, 'x') +
           "\r\n3b8\r\n" + std::string(952, 'x') + "\r\n0\r\n\r\n"},
      {"not_modified_drops_the_body_fields",
       [](ReplyWriter& w, Request&) -> asio::awaitable<void> {
         w.replyHeader().set("Content-Type", "text/plain");
         w.replyHeader().set("Content-Length", "10");
         w.replyHeader().set("Last-Modified", "x");
         w.writeStatus(304);
         co_return;
       },
       get11, "HTTP/1.1 304 Not Modified\r\nLast-Modified: x\r\nDate: X\r\n\r\n"},
      {"fields_are_sorted_and_cleaned",
       [](ReplyWriter& w, Request&) -> asio::awaitable<void> {
         w.replyHeader().set("Zeta", "1");
         // Comes out as "Alpha: two lines": the name gets its usual capital, the outer spaces go,
         // and the line feed becomes a space, since a raw one would start a new header line.
         w.replyHeader().set("alpha", " two\nlines ");
         // add keeps the earlier value, and the two lines leave in the order in which they were
         // added.
         w.replyHeader().add("Zeta", "2");
         // A space cannot stand in a field name, so the whole field is left out and the reply
         // still goes out.
         w.replyHeader().set("Bad Name", "dropped");
         w.writeStatus(299);
         co_return;
       },
       get11,
       "HTTP/1.1 299 status code 299\r\nAlpha: two lines\r\nZeta: 1\r\nZeta: 2\r\nDate: X\r\nContent-Length: "
       "0\r\n\r\n"},
      {"an_answer_given_whole_by_plain_calls_hands_back_nothing_to_await",
       [](ReplyWriter& w, Request&) -> asio::awaitable<void> {
         w.replyHeader().set("Content-Length", "0");
         w.writeStatus(204);
         // With a plain return this lambda is not a coroutine: its calls have all run by the time
         // it returns. The second request in the row shows that the connection carries on after
         // such an answer.
         return answeredWhole();
       },
       get11 + get11, "HTTP/1.1 204 No Content\r\nDate: X\r\n\r\nHTTP/1.1 204 No Content\r\nDate: X\r\n\r\n"},
      {"changes_after_the_status_are_not_sent",
       [](ReplyWriter& w, Request&) -> asio::awaitable<void> {
         w.writeStatus(204);
         // writeStatus fixes the fields as they are at that moment, so a field set later changes
         // only the handler's view.
         w.replyHeader().set("X-Late", "1");
         co_return;
       },
       get11, "HTTP/1.1 204 No Content\r\nDate: X\r\n\r\n"},
      // The second request is never answered.
      {"a_close_request_gets_Connection_close", writes("hi", ""),
       "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n" + get11,
       "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi"},
      {"HTTP_1_0_keep_alive_with_a_length", writes("hi", ""),
       "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET / HTTP/1.0\r\n\r\n",
       "HTTP/1.0 200 OK\r\nDate: X\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nhi"
       "HTTP/1.0 200 OK\r\nDate: X\r\nContent-Length: 2\r\n\r\nhi"},
      {"error_reply_layout",
       [](ReplyWriter& w, Request&) -> asio::awaitable<void> { co_await ErrorReply(w, "403 Forbidden", 403); }, get11,
       "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
       "Date: X\r\nContent-Length: 14\r\n\r\n403 Forbidden\n"},
      // The second request is never answered: the connection ends after the first.
      {"a_short_declared_body_closes_the_connection",
       [](ReplyWriter& w, Request&) -> asio::awaitable<void> {
         w.replyHeader().set("Content-Length", "10");
         co_await w.writeBody("abc");
       },
       get11 + get11, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nDate: X\r\n\r\nabc"},
  };
}

class ReplyWriterCases : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyWriterCases, SendExactlyTheseBytes) {
  EXPECT_EQ(serveOnce(GetParam().handler, GetParam().request), GetParam().reply);
}

// The case name becomes part of the test's name, which may hold only letters, digits and
// underscores and must be unique.
INSTANTIATE_TEST_SUITE_P(Table, ReplyWriterCases, ::testing::ValuesIn(replyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The expectations inside the handlers must be EXPECT and not ASSERT: a failed ASSERT uses a plain
// return, which a coroutine does not allow.
TEST(ReplyWriter, RefusedWrites) {
  auto refusals = [](ReplyWriter& w, Request&) -> asio::awaitable<void> {
    w.replyHeader().set("Content-Length", "3");
    w.writeStatus(200);
    // Four bytes against a declared three. The piece is refused as a whole: the expected reply
    // ends after the head, without even the three bytes that would fit.
    auto [n1, tooMuch] = co_await w.writeBody("abcd");
    EXPECT_EQ(tooMuch.message(), "http: wrote more than the declared Content-Length");
    // The refused bytes still count, so nothing more fits.
    auto [n2, stillTooMuch] = co_await w.writeBody("abc");
    EXPECT_TRUE(stillTooMuch);
  };
  EXPECT_EQ(serveOnce(refusals, get11), "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nDate: X\r\n\r\n");
  auto noBody = [](ReplyWriter& w, Request&) -> asio::awaitable<void> {
    w.writeStatus(204);
    // A 204 has no body, so the write fails, but the head still goes out as if nothing had been
    // tried.
    auto [n, error] = co_await w.writeBody("x");
    EXPECT_EQ(error.message(), "http: request method or response status code does not allow body");
  };
  EXPECT_EQ(serveOnce(noBody, get11), "HTTP/1.1 204 No Content\r\nDate: X\r\n\r\n");
}

TEST(ReplyWriter, UnreadBodies) {
  // A small unread body is skipped and the connection goes on.
  std::string small = "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'z');
  // The thousand 'z' bytes must be gone before the next request is parsed; if they stayed, they
  // would be read as its request line.
  EXPECT_EQ(serveOnce(writes("ok", ""), small + get11),
            "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 2\r\n\r\nok"
            "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 2\r\n\r\nok");
  // A large one closes it, after a pause, with Connection: close.
  ScriptedHandler handler(writes("ok", ""));
  LoopbackServer server(handler);
  RawClient client(server.port());
  // Sends the head only and keeps the sending side open, which serveOnce would not do. The server
  // must therefore answer and end the connection by itself, with none of the 300000 bytes
  // received.
  client.send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 300000\r\n\r\n");
  std::string reply = withoutDate(client.readAll());
  EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
}

TEST(ReplyWriter, ChunkedRequestBodyIsReadable) {
  auto echoBody = [](ReplyWriter& w, Request& r) -> asio::awaitable<void> {
    std::string all;
    // Smaller than both chunks, so that the reads stop and resume inside a chunk.
    char piece[3];
    for (;;) {
      auto [n, error] = co_await r.body->read(asio::buffer(piece));
      // The bytes are added before the error is looked at, so a read that gives both loses
      // nothing. The end of the body also arrives as an error, which is the loop's only way out.
      all.append(piece, n);
      if (error) break;
    }
    co_await w.writeBody(all);
  };
  // Chunks of 5 and 6 bytes give the 11 of "hello world"; the extension after the size and the
  // trailer do not reach the handler. The second request proves that the trailer was consumed too,
  // and having no body it echoes length 0.
  EXPECT_EQ(serveOnce(echoBody,
                      "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nTrailer: x\r\n\r\n" +
                          get11),
            "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 11\r\n\r\nhello world"
            "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 0\r\n\r\n");
}

TEST(ReplyWriter, ExpectContinue) {
  auto readsBody = [](ReplyWriter& w, Request& r) -> asio::awaitable<void> {
    char piece[8];
    auto [n, error] = co_await r.body->read(asio::buffer(piece));
    co_await w.writeBody(std::string_view(piece, n));
  };
  // The body is sent along at once, without waiting for the interim reply, so the test needs no
  // second step from the client.
  std::string expecting = "POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc";
  // The interim reply belongs to the handler's reading: it comes ahead of the final head here, and
  // is absent below where the handler does not read.
  EXPECT_EQ(serveOnce(readsBody, expecting),
            "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 3\r\n\r\nabc");
  // A handler that never reads gets no interim reply, and the connection closes.
  EXPECT_EQ(serveOnce(writes("no", ""), expecting + get11),
            "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno");
  // Only 100-continue is understood. The handler's "no" is missing from the reply, and the length
  // is 0.
  EXPECT_EQ(serveOnce(writes("no", ""), "GET / HTTP/1.1\r\nHost: h\r\nExpect: magic\r\n\r\n"),
            "HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\nDate: X\r\nContent-Length: 0\r\n\r\n");
}

// After a takeover the connection belongs to the handler: the writer sends no head of its own, and
// bytes that had already arrived behind the request are not lost.
TEST(ReplyWriter, TakeOverHandsBytesAfterTheHead) {
  std::string seen;
  // Captures seen by reference, so the string must outlive the handler; it is read only after
  // serveOnce has returned.
  auto takeOver = [&seen](ReplyWriter& w, Request&) -> asio::awaitable<void> {
    auto [takeOver, error] = co_await w.takeOverConnection();
    EXPECT_FALSE(error);
    // "EXTRA" was sent together with the request, so it may already sit in the reader's buffer,
    // where a read straight from the connection would miss it. It is copied out while the view is
    // still good.
    auto bytes = takeOver.reader->buffered();
    seen.assign(bytes.data(), bytes.size());
    co_await takeOver.connection->write(asio::buffer(std::string_view("mine")));
    // There is only one connection to give away, so a second request for it gets an error.
    auto [again, second] = co_await w.takeOverConnection();
    EXPECT_EQ(second.message(), "http: connection has been hijacked");
  };
  EXPECT_EQ(serveOnce(takeOver, get11 + "EXTRA"), "mine");
  EXPECT_EQ(seen, "EXTRA");
}

}  // namespace
}  // namespace pier::http
