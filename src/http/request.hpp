#pragma once
// A parsed request, as handlers see it. One Request object lives per
// connection and is refilled for every request, so its strings keep their
// capacity and a kept-alive connection parses without allocating.

#include <asio.hpp>

#include <cstdint>
#include <string>
#include <utility>

#include "http/header_fields.hpp"
#include "net/address_text.hpp"
#include "net/error.hpp"

namespace pier::http {

struct Url {
  std::string host;      // absolute-form targets and the authority of CONNECT
  std::string path;      // percent-decoded
  std::string rawPath;   // the path as sent, when it differs from the default encoding of path
  std::string rawQuery;  // after the first "?", not decoded
  void clear() {
    host.clear();
    path.clear();
    rawPath.clear();
    rawQuery.clear();
  }
};

class RequestBody;

struct Request {
  std::string method;
  std::string target;
  std::string protocol;
  int versionMajor = 1;
  int versionMinor = 1;
  Url url;
  HeaderFields header;  // without Host, which is kept in host
  std::string host;
  const net::PeerAddress* peer = nullptr;  // the connection's, while the request is served
  RequestBody* body = nullptr;             // never null while a handler runs
  std::int64_t contentLength = 0;          // -1: chunked, length not declared
  bool closeAfterRequest = false;
  // Framing that another reader could take otherwise (a Transfer-Encoding
  // beside a Content-Length, or on HTTP/1.0): what follows this request's
  // body might be read by a proxy as a part of it, so nothing after it is
  // served and the connection closes after the reply, whatever else says.
  bool ambiguousFraming = false;

  // host:port of the client.
  const std::string& remoteAddress() const {
    static const std::string unknown = "unknown";
    return peer != nullptr ? peer->text() : unknown;
  }
  bool atLeast11() const { return versionMajor > 1 || (versionMajor == 1 && versionMinor >= 1); }
};

// The request body as a stream: read gives at least one byte, or
// Error::endOfStream() at its end.
class RequestBody {
 public:
  virtual ~RequestBody() = default;
  virtual asio::awaitable<std::pair<std::size_t, net::Error>> read(asio::mutable_buffer destination) = 0;
};

}  // namespace pier::http
