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
#include "support/reply_wire.hpp"
#include "support/text_match.hpp"

namespace pier::http {
namespace {

using Connection = pier::testing::ReplyWire;
using pier::testing::RequestShape;
using pier::testing::withoutDate;

using Script = std::function<void(Connection&)>;

struct ReplyCase {
  const char* name;
  // Read from its use in the table: method, minor version of HTTP/1.x, Connection value and length
  // of the unread body. An empty shape gets an HTTP/1.1 reply on a kept connection.
  RequestShape request;
  Script handler;
  std::string wire;
  // Compared with the wire's count of flushes, so a reply with the right bytes still fails if it
  // leaves in more or fewer writes.
  int writes;
  bool kept;
};

// The script runs after this function has returned, so it holds its own copy of the body.
Script writes(std::string body) {
  return [body](Connection& c) { c.body(body); };
}

// The sizes sit on both sides of the limits. 2048 bytes still fit the buffer and get a
// Content-Length, while 2049 do not and go as a chunk of hex 801. An unread body of 1000 bytes is
// skipped, and one of 300000 closes the connection. Dates appear as "X" because the test masks
// them before it compares.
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
         // Chunks follow the buffer, not the calls: 3000 bytes leave as 2048 (hex 800) and the
         // remaining 952 (hex 3b8). The one write expected shows that a full buffer alone does not
         // cause a flush.
         for (int i = 0; i < 3; ++i) c.body(std::string(1000, 'x'));
       },
       "HTTP/1.1 200 OK\r\nDate: X\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" + std::string(2048, 'x') +
           "\r\n3b8\r\n" + std::string(952, 'x') + "\r\n0\r\n\r\n",
       1,
       true},
      {"a_large_piece_leaves_from_where_it_is_with_what_was_queued",
       {},
       [large](Connection& c) {
         // The two queued bytes and the first 2046 of the large piece fill one chunk of 2048. The
         // other 7954 (hex 1f12) form a single chunk, though they are far more than the buffer
         // holds. This reply takes two writes, where the small pieces above take one.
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
         // The declared 10 bytes never come, yet the connection is kept: a 304 has no body, so its
         // length is dropped and not held against the handler.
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
         // The five bytes appear as "fffff", not as a file marker: a range this small is copied in
         // behind the head and shares its write.
         c.fields.set("Content-Length", "5");
         c.file(0, 5);
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nDate: X\r\n\r\nfffff",
       1,
       true},
      {"a_large_file_follows_the_head_with_sendfile",
       {},
       [](Connection& c) {
         // The marker in the expected bytes gives offset and length, here 7 and 100000, so a wrong
         // start would show as well as a wrong size.
         c.fields.set("Content-Length", "100000");
         c.file(7, 100000);
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nDate: X\r\n\r\n<file 7+100000>",
       1,
       true},
      {"a_large_file_on_HEAD_sends_the_head_only",
       {"HEAD"},
       [](Connection& c) {
         // The handler does not pass the file for HEAD. It settles the status and then only counts
         // the bytes that a GET would have sent.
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
         // The length covers both parts, 3 + 100000. The buffered "abc" must leave ahead of the
         // range, or the body would be out of order.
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
         // Only 3 of the 10 promised bytes are written. On a kept connection the client would take
         // the next 7 bytes, the start of another reply, as the rest of this body. The head
         // carries no Connection: close, so the loss shows only in keepConnection.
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
  // Comes after the script, since a handler may write nothing, or less than it declared, and that
  // is known only at the end. keepConnection is read after it for the same reason.
  connection.finish();
  EXPECT_EQ(withoutDate(connection.wire), c.wire);
  EXPECT_EQ(connection.flushes, c.writes);
  EXPECT_EQ(connection.serializer().keepConnection(), c.kept);
}

// GoogleTest allows only letters, digits and underscores in these names and wants them unique, so
// a new case needs a name of that form.
INSTANTIATE_TEST_SUITE_P(Table, ReplySerializerCases, ::testing::ValuesIn(replyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReplySerializer, RefusedBodies) {
  Connection declared;
  declared.fields.set("Content-Length", "3");
  // Four bytes against a declared three: the whole piece is refused. The "abc" after it would have
  // fitted by itself.
  EXPECT_TRUE(declared.body("abcd").is(HttpError::contentLengthExceeded));
  // The refused bytes still count, so nothing more fits.
  EXPECT_TRUE(declared.body("abc").is(HttpError::contentLengthExceeded));
  Connection noBody;
  noBody.serializer().writeStatus(204);
  EXPECT_TRUE(noBody.body("x").is(HttpError::bodyNotAllowed));
  // A file is refused on the same ground as written bytes, and neither refusal spoils the head
  // that finish sends.
  EXPECT_TRUE(noBody.serializer().admitFile(1).is(HttpError::bodyNotAllowed));
  noBody.finish();
  EXPECT_EQ(withoutDate(noBody.wire), "HTTP/1.1 204 No Content\r\nDate: X\r\n\r\n");
}

// A small body is placed behind room kept for the head, so the two can leave as one contiguous
// piece. The rows check the fit, a head that outgrows the room, and a head with no body.
TEST(ReplySerializer, AHeadAndTheSmallBodyAfterItLeaveAsOnePiece) {
  struct Case {
    const char* name;
    // With replyHeadRoom characters in the value alone, the head is sure to exceed the room once
    // names and line ends are added.
    std::string extraField;  // a field value that makes the head this much longer
    const char* method;
    std::size_t pieces;
  } cases[] = {
      {"a file's head and body", "", "GET", 1},
      {"a head too long for the room before the body", std::string(replyHeadRoom, 'x'), "GET", 2},
      {"a HEAD request's head alone", "", "HEAD", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection connection(RequestShape(c.method));
    // With markers off the wire holds the file's own bytes, which lets the body be compared as
    // 1000 times 'f'.
    connection.fileMarkers = false;
    // Set only when there is a value, because the expected head has no X-Long line in the other
    // rows.
    if (!c.extraField.empty()) connection.fields.set("X-Long", c.extraField);
    connection.fields.set("Content-Length", "1000");
    connection.file(0, 1000);
    connection.finish();
    EXPECT_EQ(connection.piecesSent, c.pieces);
    const std::string body = std::string_view(c.method) == "HEAD" ? "" : std::string(1000, 'f');
    const std::string extra = c.extraField.empty() ? "" : "X-Long: " + c.extraField + "\r\n";
    EXPECT_EQ(withoutDate(connection.wire),
              "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n" + extra + "Date: X\r\n\r\n" + body);
  }
}

TEST(ReplySerializer, UnreadBodyIsSettledBeforeTheHead) {
  // A body left unread decides the head's framing: the serializer waits for
  // it to be settled before it queues anything.
  Connection c({"POST", 1, "", 100});
  // Two bytes stay in the buffer, so no head is needed yet and the output is still empty when
  // finishReply is called.
  c.body("ok");
  EXPECT_EQ(c.serializer().finishReply(), ReplyWait::settleUnreadBody);
  EXPECT_TRUE(c.output.empty());
  // False means that the answer cannot be known yet: the caller has to try reading the 100 bytes
  // and then report the result.
  EXPECT_FALSE(c.serializer().unreadBodyWithoutReading());  // small enough to read and drop
  // Reports that the body could not be read. The bytes left on the connection have no known end
  // for the next request, so the head now says close.
  c.serializer().settleUnreadBody(UnreadBody::unreadable);
  // The second call carries on from where the first one stopped, with "ok" still buffered.
  EXPECT_EQ(c.serializer().finishReply(), ReplyWait::none);
  c.flush();
  EXPECT_EQ(withoutDate(c.wire), "HTTP/1.1 200 OK\r\nDate: X\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  EXPECT_FALSE(c.serializer().keepConnection());
}

}  // namespace
}  // namespace pier::http
