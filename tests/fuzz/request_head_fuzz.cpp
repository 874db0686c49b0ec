// The request-head parser, fed a head whole and as a growing prefix cut at
// points the input chooses. The outcome may not depend on the cuts, and a
// head that parses must hold only what was sent: the request line as read,
// every field name and value taken from the bytes.

#include <string>

#include "fuzz_support.hpp"
#include "http/request_parser.hpp"

namespace {

using namespace pier;
using http::RequestHeadParser;

// Parsed first into the same Request, so that a field left over from an
// earlier request on the connection would show.
constexpr std::string_view earlierHead =
    "POST /earlier/%41?q=1 HTTP/1.0\r\nHost: earlier.example\r\nContent-Length: 7\r\n"
    "Connection: keep-alive\r\nX-Left: over\r\n\r\n";

// Fields are compared by position and with their exact bytes, so the same fields in another order,
// or a name in another case, count as a difference. The size test comes first because the loop
// indexes b by the length of a.
bool sameFields(const http::HeaderFields& a, const http::HeaderFields& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a.begin()[i].name != b.begin()[i].name || a.begin()[i].value != b.begin()[i].value) return false;
  }
  return true;
}

// Only what is listed here is compared: a member the parser fills but this misses could depend on
// the cuts unnoticed. Add it to describe as well, so that a mismatch can be read from the output.
bool sameRequest(const http::Request& a, const http::Request& b) {
  return a.method == b.method && a.target == b.target && a.protocol == b.protocol && a.versionMajor == b.versionMajor &&
         a.versionMinor == b.versionMinor && a.url.host == b.url.host && a.url.path == b.url.path &&
         a.url.rawPath == b.url.rawPath && a.url.rawQuery == b.url.rawQuery && a.host == b.host &&
         a.contentLength == b.contentLength && a.closeAfterRequest == b.closeAfterRequest &&
         sameFields(a.header, b.header);
}

std::string describe(const http::Request& r) {
  std::string text = r.method + " " + r.target + " " + r.protocol + " path=" + r.url.path +
                     " rawPath=" + r.url.rawPath + " query=" + r.url.rawQuery + " urlHost=" + r.url.host +
                     " host=" + r.host + " length=" + std::to_string(r.contentLength) +
                     " close=" + std::to_string(r.closeAfterRequest);
  for (const http::HeaderFields::Field& field : r.header) text += "\n  " + field.name + ": " + field.value;
  return text;
}

// Folded lines are joined with one space, so a value is checked piece by piece.
bool valueCameFrom(std::string_view value, std::string_view head) {
  // For "a b" this looks up "a", then "b". Each piece may lie anywhere in the head, in any order,
  // so passing is necessary but not proof of origin. An empty value passes, and so does the empty
  // piece between two spaces.
  while (!value.empty()) {
    std::size_t space = value.find(' ');
    if (head.find(value.substr(0, space)) == std::string_view::npos) return false;
    if (space == std::string_view::npos) break;
    value.remove_prefix(space + 1);
  }
  return true;
}

void checkParsedHead(std::string_view bytes, const RequestHeadParser::Outcome& outcome, const http::Request& r) {
  // The lower bound also keeps head.back() below from reading an empty view.
  FUZZ_CHECK(outcome.headLength > 0 && outcome.headLength <= bytes.size());
  std::string_view head = bytes.substr(0, outcome.headLength);
  FUZZ_CHECK(head.back() == '\n');

  // The first line may end in CRLF or a bare LF; the CR is dropped here so that both compare
  // alike. Joining the parts with single spaces then demands exactly that spacing in the bytes
  // sent.
  std::string_view requestLine = head.substr(0, head.find('\n'));
  if (!requestLine.empty() && requestLine.back() == '\r') requestLine.remove_suffix(1);
  FUZZ_CHECK(r.method + " " + r.target + " " + r.protocol == requestLine);
  // In "HTTP/1.1" the digits stand at indexes 5 and 7; the size is tested first so that both
  // exist.
  FUZZ_CHECK(r.protocol.size() == 8 && r.protocol[5] - '0' == r.versionMajor && r.protocol[7] - '0' == r.versionMinor);
  FUZZ_CHECK(r.versionMajor == 1 || r.method == "PRI");

  std::string lowerHead = fuzz::lowerAscii(head);
  for (const http::HeaderFields::Field& field : r.header) {
    FUZZ_CHECK(!field.name.empty());
    FUZZ_CHECK(http::isToken(field.name));
    FUZZ_CHECK(lowerHead.find(fuzz::lowerAscii(field.name)) != std::string::npos);
    FUZZ_CHECK(valueCameFrom(field.value, head));
    // Neither field may remain in the list of a parsed request; the host is read from r.host
    // instead.
    FUZZ_CHECK(!http::HeaderFields::nameMatches(field.name, "Host"));
    FUZZ_CHECK(!http::HeaderFields::nameMatches(field.name, "Transfer-Encoding"));
  }
  // A host that is not found in the head is accepted only when the URL has a host of its own.
  FUZZ_CHECK(r.host.empty() || valueCameFrom(r.host, head) || !r.url.host.empty());
  FUZZ_CHECK(r.contentLength >= -1);
  // -1 is the only negative length accepted, and never beside a Content-Length field.
  if (r.contentLength == -1) FUZZ_CHECK(r.atLeast11() && !r.header.has("Content-Length"));
  if (r.atLeast11() && r.method != "CONNECT" && r.method != "PRI") FUZZ_CHECK(!r.host.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Choices choices(data, size);
  std::uint64_t seed = choices.number(2);
  std::string_view bytes = choices.rest();

  http::Request whole;
  RequestHeadParser wholeParser;
  wholeParser.reset(whole);
  wholeParser.feed(earlierHead, whole);
  wholeParser.reset(whole);
  RequestHeadParser::Outcome wholeOutcome = wholeParser.feed(bytes, whole);
  if (wholeOutcome.status == RequestHeadParser::Status::needMore) {
    // Fed again with nothing new, it still waits.
    FUZZ_CHECK(wholeParser.feed(bytes, whole).status == RequestHeadParser::Status::needMore);
  }

  // This side starts from a fresh Request and never sees earlierHead, so anything that survives
  // the second reset above, such as X-Left, makes the two requests differ.
  http::Request pieces;
  RequestHeadParser pieceParser;
  pieceParser.reset(pieces);
  RequestHeadParser::Outcome pieceOutcome{RequestHeadParser::Status::needMore};
  // Every feed passes the prefix from its first byte, not just the new part: cuts at 5 and 12 give
  // bytes 0 to 5, then 0 to 12.
  for (std::size_t cut : fuzz::cutPoints(bytes.size(), seed)) {
    pieceOutcome = pieceParser.feed(bytes.substr(0, cut), pieces);
    if (pieceOutcome.status != RequestHeadParser::Status::needMore) break;
  }
  // The cuts may be none or may all leave the head unfinished, so the full text goes in last and
  // both parsers have had the same bytes.
  if (pieceOutcome.status == RequestHeadParser::Status::needMore) pieceOutcome = pieceParser.feed(bytes, pieces);

  FUZZ_CHECK(pieceOutcome.status == wholeOutcome.status);
  FUZZ_CHECK(pieceOutcome.error == wholeOutcome.error);
  FUZZ_CHECK(pieceOutcome.headLength == wholeOutcome.headLength);
  FUZZ_CHECK((wholeOutcome.status == RequestHeadParser::Status::refused) ==
             (wholeOutcome.error != http::HeadError::none));
  // The requests are compared only once complete; what a refused or unfinished head leaves in them
  // is not checked.
  if (wholeOutcome.status == RequestHeadParser::Status::complete) {
    if (!sameRequest(whole, pieces)) {
      std::fprintf(stderr, "whole:  %s\npieces: %s\n", describe(whole).c_str(), describe(pieces).c_str());
    }
    FUZZ_CHECK(sameRequest(whole, pieces));
    checkParsedHead(bytes, wholeOutcome, whole);
  }
  return 0;
}
