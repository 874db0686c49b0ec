/*
 * Compares the complete reply for each listed request-head error, byte for byte, so a change to a
 * status line, header or body shows up here.
 */
#include "http/bad_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace pier::http {
namespace {

TEST(BadRequestReplies, AreByteExact) {
  // Starts with the CRLF that ends the status line and finishes with the blank line before the
  // body. There is no Content-Length, so the closing connection marks the end of the body.
  const std::string block = "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
  // The body repeats the status line without "HTTP/1.1 ", except for the unsupported transfer
  // encoding, which has its own wording.
  const std::pair<HeadError, std::string> cases[] = {
      {HeadError::malformed, "HTTP/1.1 400 Bad Request" + block + "400 Bad Request"},
      {HeadError::missingHost, "HTTP/1.1 400 Bad Request: missing required Host header" + block +
                                   "400 Bad Request: missing required Host header"},
      {HeadError::unsupportedVersion, "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version" + block +
                                          "505 HTTP Version Not Supported: unsupported protocol version"},
      {HeadError::unsupportedTransferEncoding,
       "HTTP/1.1 501 Not Implemented" + block + "Unsupported transfer encoding"},
      {HeadError::malformedHost,
       "HTTP/1.1 400 Bad Request: malformed Host header" + block + "400 Bad Request: malformed Host header"},
      {HeadError::invalidHeaderName,
       "HTTP/1.1 400 Bad Request: invalid header name" + block + "400 Bad Request: invalid header name"},
  };
  for (const auto& [error, reply] : cases) EXPECT_EQ(badRequestReply(error), reply) << static_cast<int>(error);
}

}  // namespace
}  // namespace pier::http
