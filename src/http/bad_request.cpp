/*
 * Builds the whole reply for a refused request head as one string: status line, shared header
 * block, plain-text body. A table maps errors to a code and an optional detail, and an error
 * without a row gets a bare 400.
 */
#include "http/bad_request.hpp"

#include <iterator>

#include "http/status_text.hpp"

namespace pier::http {

namespace {
// Begins by ending the status line and finishes with the blank line, so status and body are joined
// directly to it.
constexpr std::string_view errorBlock = "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";

struct RefusalRow {
  HeadError error;
  int code;
  std::string_view text;  // empty: the plain reply without a text
};

constexpr RefusalRow refusalRows[] = {
    {HeadError::malformed, 400, ""},
    {HeadError::unsupportedVersion, 505, "unsupported protocol version"},
    {HeadError::missingHost, 400, "missing required Host header"},
    {HeadError::malformedHost, 400, "malformed Host header"},
    {HeadError::invalidHeaderName, 400, "invalid header name"},
};
}  // namespace

const std::string_view headTooLargeReply =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\n\r\n431 Request Header Fields Too Large";

std::string badRequestReply(HeadError error) {
  if (error == HeadError::unsupportedTransferEncoding) {
    return "HTTP/1.1 501 " + std::string(reasonPhrase(501)) + std::string(errorBlock) + "Unsupported transfer encoding";
  }
  // For example, missingHost gives "400 Bad Request: missing required Host header", used both in
  // the status line and as the body.
  for (const RefusalRow& row : refusalRows) {
    if (row.error != error) continue;
    std::string status = std::to_string(row.code) + " " + std::string(reasonPhrase(row.code));
    if (!row.text.empty()) status += ": " + std::string(row.text);
    return "HTTP/1.1 " + status + std::string(errorBlock) + status;
  }
  return "HTTP/1.1 400 Bad Request" + std::string(errorBlock) + "400 Bad Request";
}

}  // namespace pier::http
