#include "http/bad_request.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pier::http {
namespace {

TEST(BadRequestReplies, AreByteExact) {
  const std::string block = "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(badRequestReply(HeadError::malformed), "HTTP/1.1 400 Bad Request" + block + "400 Bad Request");
  EXPECT_EQ(badRequestReply(HeadError::missingHost),
            "HTTP/1.1 400 Bad Request: missing required Host header" + block +
                "400 Bad Request: missing required Host header");
  EXPECT_EQ(badRequestReply(HeadError::unsupportedVersion),
            "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version" + block +
                "505 HTTP Version Not Supported: unsupported protocol version");
  EXPECT_EQ(badRequestReply(HeadError::unsupportedTransferEncoding),
            "HTTP/1.1 501 Not Implemented" + block + "Unsupported transfer encoding");
  EXPECT_EQ(badRequestReply(HeadError::malformedHost),
            "HTTP/1.1 400 Bad Request: malformed Host header" + block + "400 Bad Request: malformed Host header");
  EXPECT_EQ(badRequestReply(HeadError::invalidHeaderName),
            "HTTP/1.1 400 Bad Request: invalid header name" + block + "400 Bad Request: invalid header name");
}

}  // namespace
}  // namespace pier::http
