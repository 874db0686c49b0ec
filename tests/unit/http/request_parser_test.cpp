/*
 * Feeds raw request heads to the parser and checks the outcome, the filled-in Request and the way
 * parsing resumes. Most tests go through parse, which resets a new parser for the request and
 * feeds it the text in one go. A table covers which heads are accepted, refused or unfinished and
 * with which error; the tests after it look at the fields, framing flags and target forms. The
 * last two drive one parser directly, because they depend on what it makes of a head that is not
 * yet whole.
 */
#include "http/request_parser.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pier::http {
namespace {

using Status = RequestHeadParser::Status;

struct ParseCase {
  const char* name;
  std::string raw;
  Status status;
  HeadError error;
};

// Parses one piece of text with a new parser. The request may have been used before: reset comes
// ahead of feed, so that flags and fields from an earlier head do not show through.
RequestHeadParser::Outcome parse(const std::string& raw, Request& request) {
  RequestHeadParser parser;
  parser.reset(request);
  return parser.feed(raw, request);
}

class RequestParserCases : public ::testing::TestWithParam<ParseCase> {};

// The error is checked for good outcomes as well: it has to be none for complete and needMore.
TEST_P(RequestParserCases, GivesItsOutcome) {
  const ParseCase& c = GetParam();
  Request request;
  auto outcome = parse(c.raw, request);
  EXPECT_EQ(outcome.status, c.status) << c.name;
  EXPECT_EQ(outcome.error, c.error) << c.name;
}

const std::string host = "Host: h\r\n";

// Near pairs fix where the borders run. A missing Host is refused on HTTP/1.1, even when the
// target names a host, but not on HTTP/1.0, for CONNECT or for the HTTP/2 preface. Equal repeated
// lengths pass and differing ones do not. 9223372036854775808 is 2 to the 63rd, one more than a
// signed 64-bit length can hold. A space before the colon has its own error, where other bad name
// bytes count as malformed.
INSTANTIATE_TEST_SUITE_P(
    Heads, RequestParserCases,
    ::testing::Values(
        ParseCase{"simple", "GET / HTTP/1.1\r\n" + host + "\r\n", Status::complete, HeadError::none},
        ParseCase{"bare line feeds", "GET / HTTP/1.1\n" + std::string("Host: h\n\n"), Status::complete,
                  HeadError::none},
        ParseCase{"incomplete", "GET / HTTP/1.1\r\nHost: h\r\n", Status::needMore, HeadError::none},
        ParseCase{"one space only", "GET /\r\n\r\n", Status::refused, HeadError::malformed},
        ParseCase{"bad method", "G(T / HTTP/1.1\r\n" + host + "\r\n", Status::refused, HeadError::malformed},
        ParseCase{"bad version", "GET / HTTP/1.10\r\n" + host + "\r\n", Status::refused, HeadError::malformed},
        ParseCase{"lower-case version", "GET / http/1.1\r\n" + host + "\r\n", Status::refused, HeadError::malformed},
        ParseCase{"HTTP/1.5 is 1.x", "GET / HTTP/1.5\r\n" + host + "\r\n", Status::complete, HeadError::none},
        ParseCase{"HTTP/2.0", "GET / HTTP/2.0\r\n" + host + "\r\n", Status::refused, HeadError::unsupportedVersion},
        ParseCase{"HTTP/0.9", "GET / HTTP/0.9\r\n" + host + "\r\n", Status::refused, HeadError::unsupportedVersion},
        ParseCase{"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\n", Status::complete, HeadError::none},
        ParseCase{"bad escape", "GET /%zz HTTP/1.1\r\n" + host + "\r\n", Status::refused, HeadError::malformed},
        ParseCase{"control byte in target", "GET /a\x01 HTTP/1.1\r\n" + host + "\r\n", Status::refused,
                  HeadError::malformed},
        ParseCase{"relative target", "GET abc HTTP/1.1\r\n" + host + "\r\n", Status::refused, HeadError::malformed},
        ParseCase{"absolute target", "GET http://example.com/x?y HTTP/1.1\r\n\r\n", Status::refused,
                  HeadError::missingHost},
        ParseCase{"missing Host", "GET / HTTP/1.1\r\n\r\n", Status::refused, HeadError::missingHost},
        ParseCase{"empty Host", "GET / HTTP/1.1\r\nHost:\r\n\r\n", Status::refused, HeadError::missingHost},
        ParseCase{"no Host on 1.0", "GET / HTTP/1.0\r\n\r\n", Status::complete, HeadError::none},
        ParseCase{"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", Status::refused, HeadError::malformed},
        ParseCase{"bad Host", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", Status::refused, HeadError::malformedHost},
        ParseCase{"space before colon", "GET / HTTP/1.1\r\n" + host + "Bad : x\r\n\r\n", Status::refused,
                  HeadError::invalidHeaderName},
        ParseCase{"other bad name byte", "GET / HTTP/1.1\r\n" + host + "B(d: x\r\n\r\n", Status::refused,
                  HeadError::malformed},
        ParseCase{"no colon", "GET / HTTP/1.1\r\n" + host + "junk\r\n\r\n", Status::refused, HeadError::malformed},
        ParseCase{"leading fold", "GET / HTTP/1.1\r\n x: y\r\n" + host + "\r\n", Status::refused, HeadError::malformed},
        ParseCase{"control in value", "GET / HTTP/1.1\r\n" + host + "X: a\x01\r\n\r\n", Status::refused,
                  HeadError::malformed},
        ParseCase{"empty name ignored", "GET / HTTP/1.1\r\n" + host + ": x\r\n\r\n", Status::complete, HeadError::none},
        ParseCase{"gzip, chunked", "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip, chunked\r\n\r\n",
                  Status::refused, HeadError::unsupportedTransferEncoding},
        ParseCase{"two encodings",
                  "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
                  Status::refused, HeadError::unsupportedTransferEncoding},
        ParseCase{"gzip ignored on 1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\n\r\n", Status::complete,
                  HeadError::none},
        ParseCase{"differing lengths", "POST / HTTP/1.1\r\n" + host + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n",
                  Status::refused, HeadError::malformed},
        ParseCase{"equal lengths", "POST / HTTP/1.1\r\n" + host + "Content-Length: 5\r\nContent-Length: 5\r\n\r\n",
                  Status::complete, HeadError::none},
        ParseCase{"signed length", "POST / HTTP/1.1\r\n" + host + "Content-Length: +5\r\n\r\n", Status::refused,
                  HeadError::malformed},
        ParseCase{"huge length", "POST / HTTP/1.1\r\n" + host + "Content-Length: 9223372036854775808\r\n\r\n",
                  Status::refused, HeadError::malformed},
        ParseCase{"CONNECT authority", "CONNECT example.com:443 HTTP/1.1\r\n\r\n", Status::complete, HeadError::none}),
    [](const ::testing::TestParamInfo<ParseCase>& info) {
      std::string name;
      // Test names take only letters, digits and underscores, so "HTTP/2.0" becomes HTTP_2_0; two
      // case names that differ only in punctuation would collide. The cast is needed because
      // isalnum is undefined for negative char values.
      for (char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(RequestParser, FillsTheRequest) {
  Request request;
  auto outcome = parse(
      "POST /a%20b/c?x=%41&y HTTP/1.0\r\nhost: example.com:9000\r\ncontent-type: text/plain\r\n"
      "X-Folded: one\r\n  two\r\nConnection: keep-alive\r\nContent-Length: 12\r\n\r\nbody",
      request);
  // An ASSERT, since the checks below mean something only for a head that was parsed to its end.
  ASSERT_EQ(outcome.status, Status::complete);
  // The length stops after the blank line and leaves out "body", so the caller knows where the
  // body begins.
  EXPECT_EQ(outcome.headLength,
            std::string_view("POST /a%20b/c?x=%41&y HTTP/1.0\r\nhost: example.com:9000\r\ncontent-type: text/plain\r\n"
                             "X-Folded: one\r\n  two\r\nConnection: keep-alive\r\nContent-Length: 12\r\n\r\n")
                .size());
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/a%20b/c?x=%41&y");
  EXPECT_EQ(request.protocol, "HTTP/1.0");
  // The path is decoded but the query is not: %20 turns into a space here, while %41 stays as sent
  // in the query below.
  EXPECT_EQ(request.url.path, "/a b/c");
  EXPECT_EQ(request.url.rawQuery, "x=%41&y");
  EXPECT_EQ(request.host, "example.com:9000");
  // Host is moved out of the header into request.host, so code that looks for it among the fields
  // finds nothing.
  EXPECT_FALSE(request.header.has("Host"));
  EXPECT_EQ(request.header.get("CONTENT-TYPE"), "text/plain");
  // The name was sent in lower case and is stored in its usual form. It stands first because the
  // fields keep their order of arrival; sorted by name, Connection would come before it.
  EXPECT_EQ(request.header.begin()->name, "Content-Type");
  // The line break and the spaces that begin the continued line shrink to a single space.
  EXPECT_EQ(request.header.get("X-Folded"), "one two");
  EXPECT_EQ(request.contentLength, 12);
  // HTTP/1.0 closes by default, so it is the keep-alive field that makes this false.
  EXPECT_FALSE(request.closeAfterRequest);
}

TEST(RequestParser, FramingAndCloseFlags) {
  Request request;
  ASSERT_EQ(
      parse("POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked\r\nContent-Length: 3\r\n\r\n", request).status,
      Status::complete);
  // When both are sent, chunked wins, in upper or lower case, and -1 says that the length is not
  // known in advance.
  EXPECT_EQ(request.contentLength, -1);
  EXPECT_FALSE(request.header.has("Content-Length"));
  EXPECT_FALSE(request.header.has("Transfer-Encoding"));
  // The head is accepted, but the conflict is remembered: another server on the way might have
  // chosen the length and so see a different end of the body.
  EXPECT_TRUE(request.ambiguousFraming);

  // Transfer-Encoding on HTTP/1.0 is ignored for the body but still ambiguous;
  // either framing alone is not.
  const std::pair<std::string, bool> ambiguity[] = {
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", true},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: gzip\r\n\r\n", true},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", false},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n", false},
      {"POST / HTTP/1.0\r\nContent-Length: 5\r\n\r\n", false},
  };
  // One Request serves the whole table. The rows that expect false come after rows that set the
  // flag, so a value left over from an earlier parse would show up.
  for (const auto& [raw, ambiguous] : ambiguity) {
    ASSERT_EQ(parse(raw, request).status, Status::complete) << raw;
    EXPECT_EQ(request.ambiguousFraming, ambiguous) << raw;
  }

  // Connection holds a list, so close must be found behind another entry and whatever its case.
  ASSERT_EQ(parse("GET / HTTP/1.1\r\nHost: h\r\nConnection: keep-alive, Close\r\n\r\n", request).status,
            Status::complete);
  EXPECT_TRUE(request.closeAfterRequest);
  // Without a keep-alive field an HTTP/1.0 request ends its connection.
  ASSERT_EQ(parse("GET / HTTP/1.0\r\n\r\n", request).status, Status::complete);
  EXPECT_TRUE(request.closeAfterRequest);
  ASSERT_EQ(parse("PRI * HTTP/2.0\r\n\r\n", request).status, Status::complete);
  EXPECT_TRUE(request.closeAfterRequest);
}

TEST(RequestParser, TargetForms) {
  Request request;
  // In a full URL the host comes from the target and overrides the Host field. The user part is
  // dropped, and the port stays with the host.
  ASSERT_EQ(parse("GET http://user@example.com:8080/p/q?z HTTP/1.1\r\nHost: other\r\n\r\n", request).status,
            Status::complete);
  EXPECT_EQ(request.url.host, "example.com:8080");
  EXPECT_EQ(request.host, "example.com:8080");
  EXPECT_EQ(request.url.path, "/p/q");
  EXPECT_EQ(request.url.rawQuery, "z");
  // CONNECT names only a host and port, so the path is empty and not "/".
  ASSERT_EQ(parse("CONNECT example.com:443 HTTP/1.1\r\n\r\n", request).status, Status::complete);
  EXPECT_EQ(request.url.host, "example.com:443");
  EXPECT_EQ(request.url.path, "");
  ASSERT_EQ(parse("OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", request).status, Status::complete);
  EXPECT_EQ(request.url.path, "*");
  // Two leading slashes could be read as the start of a host name, which would make ws the host
  // and leave no path. In a request target they belong to the path.
  ASSERT_EQ(parse("GET //ws HTTP/1.1\r\nHost: h\r\n\r\n", request).status, Status::complete);
  EXPECT_EQ(request.url.path, "//ws");
}

// rawPath is filled only when encoding the decoded path again would not give back what was sent.
// "/a%20b" decodes to "/a b", which encodes to the same text, so rawPath stays empty. "/%61"
// decodes to "/a", which would be sent as "/a", so the original is kept.
TEST(RequestParser, KeepsThePathAsSentOnlyWhenItsEncodingSaysMore) {
  const struct {
    const char* target;
    const char* path;
    const char* rawPath;
  } cases[] = {
      {"/plain/a.txt", "/plain/a.txt", ""},
      {"/a%20b", "/a b", ""},  // the usual escape of a space
      {"/caf%C3%A9", "/caf\xC3\xA9", ""},
      {"/%61", "/a", "/%61"},        // an escape that was not needed
      {"/a%2Fb", "/a/b", "/a%2Fb"},  // an escaped slash is not a slash
      {"/caf%c3%a9", "/caf\xC3\xA9", "/caf%c3%a9"},
      {"/caf\xC3\xA9", "/caf\xC3\xA9", "/caf\xC3\xA9"},
  };
  Request request;
  for (const auto& c : cases) {
    // The assertion stops at the first head that fails, since the request would then hold nothing
    // worth comparing.
    ASSERT_EQ(parse(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: h\r\n\r\n", request).status, Status::complete)
        << c.target;
    EXPECT_EQ(request.url.path, c.path) << c.target;
    EXPECT_EQ(request.url.rawPath, c.rawPath) << c.target;
  }
}

TEST(RequestParser, ResumesAcrossPieces) {
  const std::string raw = "GET /x HTTP/1.1\r\nHost: h\r\nA: 1\r\n\r\n";
  Request request;
  RequestHeadParser parser;
  parser.reset(request);
  // Each call passes the text from its start, one byte longer than before, not just the new byte.
  // The cuts therefore fall at every place, also between a CR and its LF, and the parser must ask
  // for more each time without reset being called again.
  for (std::size_t n = 1; n < raw.size(); ++n) {
    ASSERT_EQ(parser.feed(std::string_view(raw).substr(0, n), request).status, Status::needMore) << n;
  }
  // The last byte completes the blank line, and the fields must come out as if the head had
  // arrived whole.
  auto outcome = parser.feed(raw, request);
  EXPECT_EQ(outcome.status, Status::complete);
  EXPECT_EQ(request.header.get("A"), "1");
}

TEST(RequestParser, RefusesABadRequestLineBeforeTheHeadEnds) {
  Request request;
  RequestHeadParser parser;
  parser.reset(request);
  // The blank line is still missing, yet the answer is refused and not needMore: the request line
  // is judged once its own line end is there, so a client that sends junk is not waited for.
  EXPECT_EQ(parser.feed("BAD\r\nHost: h\r\n", request).status, Status::refused);
}

}  // namespace
}  // namespace pier::http
