#pragma once
// The HTTP service's fixed errors: what a handler's reply writing and its
// reading of the request body can run into, with their exact texts.

#include "net/error.hpp"

namespace pier::http {

enum class HttpError {
  hijacked,               // the connection has been taken over
  bodyNotAllowed,         // a HEAD reply, or a status that carries no body
  contentLengthExceeded,  // more body than the declared Content-Length
  unexpectedEof,          // the request body ended before its declared end
  malformedChunks,
  chunkLineTooLong,
};

const net::ErrorDomain& errorDomain(HttpError);

}  // namespace pier::http
