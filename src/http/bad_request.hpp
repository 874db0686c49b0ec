#pragma once
// The fixed replies to requests that cannot be read. They go straight to the
// connection, before any handler, and the connection is closed after them.

#include <string>

#include "http/request_parser.hpp"

namespace pier::http {

// The complete bytes of the reply to a refused head.
std::string badRequestReply(HeadError error);
// The reply to a head that did not end within the size limit.
extern const std::string_view headTooLargeReply;

}  // namespace pier::http
