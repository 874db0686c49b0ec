// The reply framing rules and the head serializer, from facts and handler
// fields the input chooses. Whatever the handler set, the head must be one
// well-formed block of lines, say at most one way where the body ends, never
// frame a body that the status or the method rules out, and say
// "Connection: close" on HTTP/1.1 whenever the connection closes.

#include <string>

#include "fuzz_support.hpp"
#include "http/reply_framing.hpp"
#include "http/reply_head.hpp"
#include "http/reply_head_memo.hpp"

namespace {

using namespace pier;

constexpr std::string_view fieldNames[] = {"Content-Length", "Transfer-Encoding", "Connection", "Content-Type",
                                           "Date",           "Upgrade",           "X-Other",    "Bad Name"};
constexpr int statuses[] = {100, 101, 200, 204, 206, 301, 304, 400, 404, 500, 599, 999};

std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t found = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++found;
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Choices choices(data, size);
  http::ReplyFacts facts;
  facts.status = statuses[choices.below(std::size(statuses))];
  facts.headRequest = choices.flag();
  facts.atLeast11 = choices.flag();
  facts.http10KeepAlive = !facts.atLeast11 && choices.flag();
  facts.closeAfterRequest = choices.flag();
  facts.ambiguousFraming = choices.flag();
  facts.unansweredContinue = choices.flag();
  facts.closeRequested = choices.flag();
  facts.handlerDone = choices.flag();
  facts.firstWriteLength = choices.below(5000);
  facts.declaredLength = choices.flag() ? static_cast<std::int64_t>(choices.below(5000)) : -1;
  facts.unreadBody = static_cast<http::UnreadBody>(choices.below(3));
  http::HeaderFields fields;
  for (std::size_t n = choices.below(6); n > 0; --n) {
    fields.add(fieldNames[choices.below(std::size(fieldNames))], choices.piece());
  }

  http::Framing framing = http::decideFraming(facts, fields);
  std::string head;
  http::appendReplyHead(
      head, http::ReplyHead{facts.atLeast11, facts.status, &fields, &framing, "Mon, 21 Dec 2026 10:00:00 GMT"});

  // The memo of the last head gives the same bytes, whether it composes the
  // head or recalls the one before it with another date.
  static http::ReplyHeadMemo memo;
  std::string viaMemo;
  memo.compose(http::ReplyHead{facts.atLeast11, facts.status, &fields, &framing, "Mon, 21 Dec 2026 10:00:00 GMT"},
               viaMemo);
  FUZZ_CHECK(viaMemo == head);
  const http::ReplyHead later{facts.atLeast11, facts.status, &fields, &framing, "Tue, 22 Dec 2026 11:22:33 GMT"};
  std::string laterHead;
  http::appendReplyHead(laterHead, later);
  memo.compose(later, viaMemo);
  FUZZ_CHECK(viaMemo == laterHead);

  // One block of CRLF-ended lines, the last one empty.
  FUZZ_CHECK(head.starts_with(facts.atLeast11 ? "HTTP/1.1 " : "HTTP/1.0 "));
  FUZZ_CHECK(head.ends_with("\r\n\r\n"));
  FUZZ_CHECK(head.find("\r\n\r\n") == head.size() - 4);
  std::string_view lines(head);
  for (std::size_t end; (end = lines.find("\r\n")) != std::string_view::npos; lines.remove_prefix(end + 2)) {
    std::string_view line = lines.substr(0, end);
    FUZZ_CHECK(line.find('\r') == std::string_view::npos && line.find('\n') == std::string_view::npos);
  }
  FUZZ_CHECK(lines.empty());

  // One way to end the body at most, and none where there is no body.
  const bool lengthSent = head.find("\r\nContent-Length:") != std::string::npos;
  FUZZ_CHECK(!(framing.chunked && lengthSent));
  FUZZ_CHECK(count(head, "\r\nTransfer-Encoding:") <= 1);
  FUZZ_CHECK(!framing.chunked || facts.atLeast11);
  if (!http::statusAllowsBody(facts.status)) {
    FUZZ_CHECK(!framing.chunked && !framing.addContentLength);
    FUZZ_CHECK(head.find("\r\nTransfer-Encoding:") == std::string::npos);
  }
  if (facts.status == 304 || facts.status == 204) FUZZ_CHECK(!lengthSent);
  if (facts.headRequest) FUZZ_CHECK(!framing.chunked);

  // A closing HTTP/1.1 reply says so (a protocol switch keeps its own field).
  const bool protocolSwitch = facts.status == 101 && fields.has("Upgrade");
  if (framing.closeAfterReply && facts.atLeast11 && !protocolSwitch) {
    FUZZ_CHECK(head.find("\r\nConnection: close\r\n") != std::string::npos ||
               (!framing.omitConnection && head.find("\r\nConnection: ") != std::string::npos));
  }
  // (An HTTP/1.0 request that asked for keep-alive keeps it even when it
  // also said close, as that version's rule has it.)
  if (facts.ambiguousFraming || (facts.closeAfterRequest && !facts.http10KeepAlive)) {
    FUZZ_CHECK(framing.closeAfterReply);
  }
  return 0;
}
