// The framing rules and the head serializer on byte strings: each row is a
// request, a handler's fields and status, and the exact head that goes out.

#include "http/reply_head.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "http/reply_framing.hpp"
#include "http/reply_head_memo.hpp"

namespace pier::http {
namespace {

struct HeadCase {
  const char* name;
  ReplyFacts facts;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string head;
  // Kept apart from head because a reply can end its connection without saying so: the HTTP/1.0
  // rows that close carry no Connection field.
  bool closes;
};

// Gives the facts of a finished reply whose handler wrote this many bytes and leaves the rest at
// their defaults. With handlerDone set, the first write is the whole body, so 5 becomes
// "Content-Length: 5"; rows that clear it get chunks or a close instead.
ReplyFacts http11(int status = 200, std::size_t written = 5) {
  ReplyFacts facts;
  facts.status = status;
  facts.handlerDone = true;
  facts.firstWriteLength = written;
  return facts;
}

// Takes the facts by value and returns the changed copy, so a row can vary the base inside its own
// initializer. A plain function pointer is enough because the lambdas capture nothing; one that
// captured would not convert.
ReplyFacts with(ReplyFacts facts, void (*change)(ReplyFacts&)) {
  change(facts);
  return facts;
}

// Must match the date text that the test puts into ReplyHead. In the expected heads this line
// stands after the handler's fields and before those that the framing adds.
const std::string date = "Date: Mon, 21 Dec 2026 10:00:00 GMT\r\n";

class ReplyHeadCases : public ::testing::TestWithParam<HeadCase> {};

TEST_P(ReplyHeadCases, GivesTheExactHead) {
  const HeadCase& c = GetParam();
  HeaderFields fields;
  // Uses add, not set, so that a row could repeat a name. The order given here is not the order
  // sent.
  for (const auto& [name, value] : c.fields) fields.add(name, value);
  // The framing has to be decided first: ReplyHead only points to it and to the fields, so both
  // must be settled and stay alive while heads are written.
  Framing framing = decideFraming(c.facts, fields);
  std::string out;
  appendReplyHead(out,
                  ReplyHead{c.facts.atLeast11, c.facts.status, &fields, &framing, "Mon, 21 Dec 2026 10:00:00 GMT"});
  EXPECT_EQ(out, c.head) << c.name;
  EXPECT_EQ(framing.closeAfterReply, c.closes) << c.name;

  // The memo gives the same bytes, composed or recalled with another date.
  ReplyHeadMemo memo;
  std::string composed, recalled, fresh;
  // The memo is new, so this call has nothing to recall and must compose.
  memo.compose(ReplyHead{c.facts.atLeast11, c.facts.status, &fields, &framing, "Mon, 21 Dec 2026 10:00:00 GMT"},
               composed);
  EXPECT_EQ(composed, c.head) << c.name;
  // Only the date differs from the head before. The memo may reuse its bytes but must put in the
  // new date, or keep a Date that the handler set, as in the row with "then".
  const ReplyHead later{c.facts.atLeast11, c.facts.status, &fields, &framing, "Tue, 22 Dec 2026 11:22:33 GMT"};
  memo.compose(later, recalled);
  appendReplyHead(fresh, later);
  EXPECT_EQ(recalled, fresh) << c.name;
}

// Guards against a stale head. One ReplyHead is used throughout, and its pointer lets the memo see
// the edits made to the fields between calls.
TEST(ReplyHeadMemo, AnyChangeOfTheFieldsComposesAfresh) {
  ReplyHeadMemo memo;
  HeaderFields fields;
  fields.set(FieldName::contentLength, "5");
  fields.set("X-Other", "a");
  Framing framing;
  const ReplyHead head{true, 200, &fields, &framing, "Mon, 21 Dec 2026 10:00:00 GMT"};
  std::string out;
  memo.compose(head, out);
  // The changes build on one another, and some are hard to tell apart by size: "5" to "6" keeps
  // the value's length, and X-Other to X-Otter keeps the name's length and the count of three
  // fields. A memo that compared only sizes would recall the wrong head.
  for (auto change : {+[](HeaderFields& f) { f.set(FieldName::contentLength, "6"); },
                      +[](HeaderFields& f) { f.set("X-Other", "b"); }, +[](HeaderFields& f) { f.add("X-Third", "c"); },
                      +[](HeaderFields& f) {
                        f.del("X-Other");
                        f.set("X-Otter", "a");
                      }}) {
    change(fields);
    std::string fresh;
    appendReplyHead(fresh, head);
    // The same string is passed on each round, so compose has to replace its content, while
    // appendReplyHead adds to its string and is given an empty one.
    memo.compose(head, out);
    EXPECT_EQ(out, fresh);
  }
  // The copy shares the fields and framing pointers, so the status is the one difference from the
  // head last composed.
  ReplyHead notFound = head;
  notFound.status = 404;
  std::string fresh;
  appendReplyHead(fresh, notFound);
  memo.compose(notFound, out);
  EXPECT_EQ(out, fresh);
}

// Position tells who set a length: a handler's Content-Length is sorted in before Date, while one
// worked out from the body follows Date. In the last row the CR and the LF each become a space and
// the outer spaces go, so " a\r\nb " is sent as "a  b"; the handler's own Date is sorted like
// other fields and no second one is added.
INSTANTIATE_TEST_SUITE_P(
    Heads, ReplyHeadCases,
    ::testing::Values(
        HeadCase{
            "a finished body gets its length, fields sorted by name",
            http11(),
            {{"X-B", "2"}, {"Content-Type", "text/plain"}, {"X-A", "1"}},
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-A: 1\r\nX-B: 2\r\n" + date + "Content-Length: 5\r\n\r\n",
            false},
        HeadCase{"an unfinished body goes in chunks",
                 with(http11(), [](ReplyFacts& f) { f.handlerDone = false; }),
                 {},
                 "HTTP/1.1 200 OK\r\n" + date + "Transfer-Encoding: chunked\r\n\r\n",
                 false},
        HeadCase{"HTTP/1.0 without a length closes, with no Connection field",
                 with(http11(), [](ReplyFacts& f) { f.handlerDone = false, f.atLeast11 = false; }),
                 {},
                 "HTTP/1.0 200 OK\r\n" + date + "\r\n",
                 true},
        HeadCase{"HTTP/1.0 keep-alive with a length says keep-alive",
                 with(http11(), [](ReplyFacts& f) { f.atLeast11 = false, f.http10KeepAlive = true; }),
                 {},
                 "HTTP/1.0 200 OK\r\n" + date + "Content-Length: 5\r\nConnection: keep-alive\r\n\r\n",
                 false},
        HeadCase{"ambiguous framing closes, also on HTTP/1.0 keep-alive",
                 with(http11(),
                      [](ReplyFacts& f) { f.atLeast11 = false, f.http10KeepAlive = true, f.ambiguousFraming = true; }),
                 {{"Connection", "keep-alive"}, {"Content-Length", "5"}},
                 "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n" + date + "\r\n",
                 true},
        HeadCase{"ambiguous framing on HTTP/1.1 says close",
                 with(http11(), [](ReplyFacts& f) { f.ambiguousFraming = true; }),
                 {},
                 "HTTP/1.1 200 OK\r\n" + date + "Content-Length: 5\r\nConnection: close\r\n\r\n",
                 true},
        HeadCase{"304 drops the type, the length and the encoding",
                 with(http11(304, 0), [](ReplyFacts& f) { f.declaredLength = 9; }),
                 {{"Content-Type", "text/html"}, {"Content-Length", "9"}, {"Etag", "\"x\""}},
                 "HTTP/1.1 304 Not Modified\r\nEtag: \"x\"\r\n" + date + "\r\n",
                 false},
        HeadCase{"204 drops a length",
                 http11(204, 0),
                 {{"Content-Length", "0"}},
                 "HTTP/1.1 204 No Content\r\n" + date + "\r\n",
                 false},
        HeadCase{"HEAD with nothing written declares nothing",
                 with(http11(200, 0), [](ReplyFacts& f) { f.headRequest = true; }),
                 {},
                 "HTTP/1.1 200 OK\r\n" + date + "\r\n",
                 false},
        HeadCase{"a handler's length wins over its chunked encoding",
                 with(http11(), [](ReplyFacts& f) { f.handlerDone = false, f.declaredLength = 5; }),
                 {{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}},
                 "HTTP/1.1 200 OK\r\n" + date + "Transfer-Encoding: chunked\r\n\r\n",
                 false},
        HeadCase{"identity encoding without a length closes",
                 with(http11(), [](ReplyFacts& f) { f.handlerDone = false; }),
                 {{"Transfer-Encoding", "identity"}},
                 "HTTP/1.1 200 OK\r\n" + date + "Connection: close\r\n\r\n",
                 true},
        HeadCase{"a body too large to skip says close in place of the handler's Connection",
                 with(http11(), [](ReplyFacts& f) { f.unreadBody = UnreadBody::tooLarge; }),
                 {{"Connection", "keep-alive"}},
                 "HTTP/1.1 200 OK\r\n" + date + "Content-Length: 5\r\nConnection: close\r\n\r\n",
                 true},
        HeadCase{"a protocol switch keeps its Connection field",
                 with(http11(101, 0), [](ReplyFacts& f) { f.closeRequested = true; }),
                 {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}},
                 "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n" + date + "\r\n",
                 true},
        HeadCase{"values lose their line ends, names that are not tokens stay off, a set Date is kept",
                 http11(299, 0),
                 {{"X-Multi", " a\r\nb "}, {"Bad Name", "x"}, {"Date", "then"}},
                 "HTTP/1.1 299 status code 299\r\nDate: then\r\nX-Multi: a  b\r\nContent-Length: 0\r\n\r\n",
                 false}));

// Skipping an unread body pays only if another request may follow on the connection. A client
// still waiting for 100 Continue may never send its body, so the unanswered case closes first
// instead of waiting for it.
TEST(ReplyFraming, AnUnreadBodyIsSkippedOnlyWhenTheConnectionMightStay) {
  HeaderFields none;
  EXPECT_FALSE(decideFraming(http11(), none).closesBeforeUnreadBody);
  EXPECT_TRUE(
      decideFraming(with(http11(), [](ReplyFacts& f) { f.closeAfterRequest = true; }), none).closesBeforeUnreadBody);
  EXPECT_TRUE(
      decideFraming(with(http11(), [](ReplyFacts& f) { f.unansweredContinue = true; }), none).closesBeforeUnreadBody);
}

}  // namespace
}  // namespace pier::http
