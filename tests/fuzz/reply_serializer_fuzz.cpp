// A reply from a handler that the input scripts (fields, a status, body
// pieces of any size, file ranges, HEAD, versions 1.0 and 1.1, keep-alive
// and close), serialized without a socket. Whatever the handler does, the
// wire must carry one head and then exactly the body it wrote, framed one
// way (a length it matches, chunks that decode to it, or the end of the
// connection), nothing where the method or status rules a body out, and a
// connection is kept only when its reply ended where its framing says.

#include <string>

#include "../support/reply_wire.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace pier;

constexpr int statuses[] = {0, 200, 204, 206, 301, 304, 404, 500};
constexpr const char* connections[] = {"", "close", "keep-alive"};

struct Head {
  std::string_view text;
  std::int64_t length = -1;
  bool chunked = false;
};

Head readHead(std::string_view wire) {
  Head head;
  std::size_t end = wire.find("\r\n\r\n");
  FUZZ_CHECK(end != std::string_view::npos);
  head.text = wire.substr(0, end + 4);
  if (std::size_t at = head.text.find("\r\nContent-Length: "); at != std::string_view::npos) {
    head.length = std::stoll(std::string(head.text.substr(at + 18)));
  }
  head.chunked = head.text.find("\r\nTransfer-Encoding: chunked\r\n") != std::string_view::npos;
  return head;
}

// The data of a chunked body, which must end with the last chunk and nothing after it.
std::string unchunk(std::string_view body) {
  std::string data;
  for (;;) {
    std::size_t lineEnd = body.find("\r\n");
    FUZZ_CHECK(lineEnd != std::string_view::npos);
    std::size_t size = std::stoull(std::string(body.substr(0, lineEnd)), nullptr, 16);
    body.remove_prefix(lineEnd + 2);
    if (size == 0) {
      FUZZ_CHECK(body == "\r\n");
      return data;
    }
    FUZZ_CHECK(body.size() >= size + 2 && body.substr(size, 2) == "\r\n");
    data.append(body.substr(0, size));
    body.remove_prefix(size + 2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Choices choices(data, size);
  const bool head = choices.flag();
  const int minor = choices.flag() ? 1 : 0;
  pier::testing::ReplyWire c(
      pier::testing::RequestShape(head ? "HEAD" : "GET", minor, connections[choices.below(std::size(connections))]));
  c.fileMarkers = false;

  const int status = statuses[choices.below(std::size(statuses))];
  const bool declares = choices.flag();
  const std::int64_t declared = static_cast<std::int64_t>(choices.below(12000));
  if (declares) c.fields.set("Content-Length", std::to_string(declared));
  if (status != 0) c.serializer().writeStatus(status);

  // The handler's writes; what it was allowed to write is the body.
  std::string written;
  for (std::size_t steps = choices.below(8); steps > 0; --steps) {
    const std::size_t count = choices.flag() ? choices.below(300) : choices.below(9000);
    if (choices.flag()) {
      const std::string piece(count, static_cast<char>('a' + steps));
      if (!c.body(piece)) written += piece;
    } else {
      c.serializer().ensureStatus();
      if (count == 0 || c.serializer().admitFile(static_cast<std::int64_t>(count))) continue;
      if (c.serializer().headRequest()) {
        c.serializer().countFileBytes(static_cast<std::int64_t>(count));
      } else if (!c.serializer().fitsBodyBuffer(static_cast<std::int64_t>(count)) &&
                 !c.serializer().hasDeclaredLength()) {
        continue;  // copied through writeBody by the reply writer: the body case above
      } else {
        c.file(0, static_cast<std::int64_t>(count));
      }
      written.append(count, 'f');
    }
  }
  c.finish();

  const Head reply = readHead(c.wire);
  std::string_view body = std::string_view(c.wire).substr(reply.text.size());
  const int sent = c.serializer().status();
  FUZZ_CHECK(!(reply.chunked && reply.length != -1));
  if (head || !http::statusAllowsBody(sent)) {
    FUZZ_CHECK(body.empty());
    return 0;
  }
  if (reply.chunked) {
    FUZZ_CHECK(unchunk(body) == written);
  } else {
    FUZZ_CHECK(body == written);
  }
  if (reply.length != -1) {
    FUZZ_CHECK(static_cast<std::int64_t>(body.size()) <= reply.length);
    if (static_cast<std::int64_t>(body.size()) < reply.length) FUZZ_CHECK(!c.serializer().keepConnection());
  }
  // A body that only the end of the connection delimits closes it.
  if (!reply.chunked && reply.length == -1) FUZZ_CHECK(!c.serializer().keepConnection());
  return 0;
}
