// The reply's bytes without a socket: each case is a request, a handler's
// behaviour as a script of calls, and the exact bytes that leave, how many
// writes they take, and whether the connection is kept.

#include "http/reply_serializer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http/errors.hpp"
#include "support/text_match.hpp"

namespace pier::http {
namespace {

using pier::testing::withoutDate;

struct RequestShape {
  RequestShape(const char* method = "GET", int minor = 1, const char* connection = "", std::int64_t unreadBody = 0)
      : method(method), minor(minor), connection(connection), unreadBody(unreadBody) {}
  const char* method;
  int minor;
  std::string_view connection;  // the request's Connection field
  std::int64_t unreadBody;      // a declared body the handler does not read
};

// Stands in for the connection: a request, its body's progress and the
// buffers, and a flush that appends what is queued to the wire.
struct Connection {
  Request request;
  BodyProgress bodyProgress;
  // Made after the request is known, as the reply writer is.
  HeaderFields fields;
  char bodyBuffer[replyBodyBufferSize];
  char writeBuffer[4096];
  std::string headText;
  OutputQueue output;
  std::string wire;
  int flushes = 0;
  std::optional<ReplySerializer> made;

  explicit Connection(const RequestShape& shape = {}) {
    request.method = shape.method;
    request.versionMinor = shape.minor;
    if (!shape.connection.empty()) request.header.set("Connection", shape.connection);
    request.closeAfterRequest = shape.connection == "close";
    if (shape.unreadBody > 0) {
      request.contentLength = shape.unreadBody;
      bodyProgress = BodyProgress{BodyProgress::Mode::length, shape.unreadBody, false, false, false};
    }
    output.attach(writeBuffer, sizeof writeBuffer);
    made.emplace(ReplySerializer::Parts{request, bodyProgress, fields, bodyBuffer, headText, output});
  }
  ReplySerializer& serializer() { return *made; }

  void flush() {
    if (output.empty()) return;
    ++flushes;
    for (const asio::const_buffer& piece : output.pieces()) {
      wire.append(static_cast<const char*>(piece.data()), piece.size());
    }
    if (output.file().count != 0) {
      wire += "<file " + std::to_string(output.file().offset) + "+" + std::to_string(output.file().count) + ">";
    }
    output.clear();
  }
  // What the reply writer does for a wait.
  void serve(ReplyWait wait) {
    if (wait == ReplyWait::flush) flush();
    if (wait == ReplyWait::settleUnreadBody) {
      std::optional<UnreadBody> known = serializer().unreadBodyWithoutReading();
      if (!known) bodyProgress.sawEnd = true;  // read and dropped to its end
      serializer().settleUnreadBody(known.value_or(UnreadBody::none));
    }
  }

  net::Error body(std::string_view bytes) {
    serializer().ensureStatus();
    if (net::Error refused = serializer().admitBody(bytes.size())) return refused;
    while (!bytes.empty()) {
      ReplyProgress step = serializer().addBody(bytes);
      bytes.remove_prefix(step.taken);
      serve(step.wait);
    }
    return net::Error();
  }
  // A file range of 'f' bytes: small ones are read into the body buffer.
  void file(std::int64_t offset, std::int64_t count) {
    serializer().ensureStatus();
    if (serializer().fitsBodyBuffer(count)) {
      std::span<char> room = serializer().bodyRoom(static_cast<std::size_t>(count));
      std::fill(room.begin(), room.end(), 'f');
      serializer().commitBody(room.size());
      return;
    }
    for (ReplyProgress step; step.taken == 0;) {
      step = serializer().addFile(FileRange{3, offset, count});
      serve(step.wait);
    }
    serializer().countFileBytes(count);
  }
  void finish() {
    for (ReplyWait wait; (wait = serializer().finishReply()) != ReplyWait::none;) serve(wait);
    flush();
  }
};

using Script = std::function<void(Connection&)>;

struct ReplyCase {
  const char* name;
  RequestShape request;
  Script handler;
  std::string wire;
  int writes;
  bool kept;
};

Script writes(std::string body) {
  return [body](Connection& c) { c.body(body); };
}

std::vector<ReplyCase> replyCases() {
  const std::string over(2049, 'b');
  const std::string large(10000, 'L');
  return {
      {"short_body_gets_its_exact_length",
       {},
       writes("hello"),
       "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 5\r\n\r\nhello",
       1,
       true},
      {"nothing_written_is_an_empty_200",
       {},
       [](Connection&) {},
       "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 0\r\n\r\n",
       1,
       true},
      {"HEAD_declares_the_length_and_drops_the_body",
       {"HEAD"},
       writes("hello"),
       "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 5\r\n\r\n",
       1,
       true},
      {"HEAD_with_nothing_declares_nothing",
       {"HEAD"},
       [](Connection&) {},
       "HTTP/1.1 200 OK\r\nDate: X\r\n\r\n",
       1,
       true},
      {"a_full_buffer_still_gets_a_length",
       {},
       writes(std::string(2048, 'a')),
       "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 2048\r\n\r\n" + std::string(2048, 'a'),
       1,
       true},
      {"one_byte_over_the_buffer_goes_in_chunks",
       {},
       writes(over),
       "HTTP/1.1 200 OK\r\nDate: X\r\nTransfer-Encoding: chunked\r\n\r\n801\r\n" + over + "\r\n0\r\n\r\n",
       1,
       true},
      {"small_writes_are_chunked_per_buffer_full",
       {},
       [](Connection& c) {
         for (int i = 0; i < 3; ++i) c.body(std::string(1000, 'x'));
       },
       "HTTP/1.1 200 OK\r\nDate: X\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" + std::string(2048, 'x') +
           "\r\n3b8\r\n" + std::string(952, 'x') + "\r\n0\r\n\r\n",
       1,
       true},
      {"a_large_piece_leaves_from_where_it_is_with_what_was_queued",
       {},
       [large](Connection& c) {
         c.body("ab");
         c.body(large);
       },
       "HTTP/1.1 200 OK\r\nDate: X\r\nTransfer-Encoding: chunked\r\n\r\n800\r\nab" + large.substr(0, 2046) +
           "\r\n1f12\r\n" + large.substr(2046) + "\r\n0\r\n\r\n",
       2,
       true},
      {"HTTP_1_0_without_keep_alive_ends_with_the_connection",
       {"GET", 0},
       writes(over),
       "HTTP/1.0 200 OK\r\nDate: X\r\n\r\n" + over,
       1,
       false},
      {"HTTP_1_0_keep_alive_with_a_length",
       {"GET", 0, "keep-alive"},
       writes("hi"),
       "HTTP/1.0 200 OK\r\nDate: X\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nhi",
       1,
       true},
      {"a_close_request_gets_Connection_close",
       {"GET", 1, "close"},
       writes("hi"),
       "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi",
       1,
       false},
      {"not_modified_drops_the_body_fields",
       {},
       [](Connection& c) {
         c.fields.set("Content-Type", "text/plain");
         c.fields.set("Content-Length", "10");
         c.fields.set("Last-Modified", "x");
         c.serializer().writeStatus(304);
       },
       "HTTP/1.1 304 Not Modified\r\nLast-Modified: x\r\nDate: X\r\n\r\n",
       1,
       true},
      {"a_small_file_joins_the_head",
       {},
       [](Connection& c) {
         c.fields.set("Content-Length", "5");
         c.file(0, 5);
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nDate: X\r\n\r\nfffff",
       1,
       true},
      {"a_large_file_follows_the_head_with_sendfile",
       {},
       [](Connection& c) {
         c.fields.set("Content-Length", "100000");
         c.file(7, 100000);
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nDate: X\r\n\r\n<file 7+100000>",
       1,
       true},
      {"a_large_file_on_HEAD_sends_the_head_only",
       {"HEAD"},
       [](Connection& c) {
         c.fields.set("Content-Length", "100000");
         c.serializer().ensureStatus();
         c.serializer().countFileBytes(100000);
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nDate: X\r\n\r\n",
       1,
       true},
      {"buffered_bytes_go_before_a_file_range",
       {},
       [](Connection& c) {
         c.fields.set("Content-Length", "100003");
         c.body("abc");
         c.file(0, 100000);
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 100003\r\nDate: X\r\n\r\nabc<file 0+100000>",
       1,
       true},
      {"a_short_declared_body_closes_the_connection",
       {},
       [](Connection& c) {
         c.fields.set("Content-Length", "10");
         c.body("abc");
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nDate: X\r\n\r\nabc",
       1,
       false},
      {"a_small_unread_body_is_skipped_and_the_connection_kept",
       {"POST", 1, "", 1000},
       writes("ok"),
       "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 2\r\n\r\nok",
       1,
       true},
      {"a_large_unread_body_closes_the_connection",
       {"POST", 1, "", 300000},
       writes("ok"),
       "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok",
       1,
       false},
  };
}

class ReplySerializerCases : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplySerializerCases, SendExactlyTheseBytes) {
  const ReplyCase& c = GetParam();
  Connection connection(c.request);
  c.handler(connection);
  connection.finish();
  EXPECT_EQ(withoutDate(connection.wire), c.wire);
  EXPECT_EQ(connection.flushes, c.writes);
  EXPECT_EQ(connection.serializer().keepConnection(), c.kept);
}

INSTANTIATE_TEST_SUITE_P(Table, ReplySerializerCases, ::testing::ValuesIn(replyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReplySerializer, RefusedBodies) {
  Connection declared;
  declared.fields.set("Content-Length", "3");
  EXPECT_TRUE(declared.body("abcd").is(HttpError::contentLengthExceeded));
  // The refused bytes still count, so nothing more fits.
  EXPECT_TRUE(declared.body("abc").is(HttpError::contentLengthExceeded));
  Connection noBody;
  noBody.serializer().writeStatus(204);
  EXPECT_TRUE(noBody.body("x").is(HttpError::bodyNotAllowed));
  EXPECT_TRUE(noBody.serializer().admitFile(1).is(HttpError::bodyNotAllowed));
  noBody.finish();
  EXPECT_EQ(withoutDate(noBody.wire), "HTTP/1.1 204 No Content\r\nDate: X\r\n\r\n");
}

TEST(ReplySerializer, UnreadBodyIsSettledBeforeTheHead) {
  // A body left unread decides the head's framing: the serializer waits for
  // it to be settled before it queues anything.
  Connection c({"POST", 1, "", 100});
  c.body("ok");
  EXPECT_EQ(c.serializer().finishReply(), ReplyWait::settleUnreadBody);
  EXPECT_TRUE(c.output.empty());
  EXPECT_FALSE(c.serializer().unreadBodyWithoutReading());  // small enough to read and drop
  c.serializer().settleUnreadBody(UnreadBody::unreadable);
  EXPECT_EQ(c.serializer().finishReply(), ReplyWait::none);
  c.flush();
  EXPECT_EQ(withoutDate(c.wire), "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  EXPECT_FALSE(c.serializer().keepConnection());
}

}  // namespace
}  // namespace pier::http
