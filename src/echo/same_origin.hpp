#pragma once
// The same-origin rule for WebSocket handshakes: a page may open a
// connection only to the host and port it came from.

#include <optional>
#include <string_view>

#include "http/request.hpp"

namespace pier::echo {

// The host part of a URL reference (RFC 3986): its authority without user
// information, as written ("example.com:8080", "[::1]:9000"). Empty when the
// reference has no authority ("null"); nothing when it does not parse.
std::optional<std::string_view> urlHostPart(std::string_view reference);

// Yes without an "Origin" field; otherwise yes only when the host part of the
// first "Origin" value is non-empty and equals the request's host, letters
// compared without regard to case.
bool isSameOrigin(const http::Request& r);

}  // namespace pier::echo
