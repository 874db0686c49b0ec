#pragma once
// The framing and keep-alive rules of a reply, as a plain function: from
// what is known when the reply head goes out (the request, the status, the
// handler's fields, how much body the handler has written), whether the body
// has a declared length or goes in chunks, which fields the service adds or
// leaves out, and whether the connection closes after the reply.

#include <cstdint>
#include <string_view>

#include "http/header_fields.hpp"

namespace pier::http {

// Whether a reply with this status may carry a body at all.
constexpr bool statusAllowsBody(int status) {
  if (status >= 100 && status <= 199) return false;
  return status != 204 && status != 304;
}

// A request body the handler left unread, as the service found it when it
// tried to skip it before the reply.
enum class UnreadBody {
  none,        // none was left, or it was skipped to its end
  unreadable,  // reading it failed
  tooLarge,    // too large to skip: the connection closes after the reply
};

struct ReplyFacts {
  int status = 200;
  bool headRequest = false;
  bool atLeast11 = true;           // request version 1.1 or later
  bool http10KeepAlive = false;    // a version 1.0 request that asked for keep-alive
  bool closeAfterRequest = false;  // the request's own framing ends the connection
  bool ambiguousFraming = false;
  bool unansweredContinue = false;  // 100-continue expected, body still on the wire
  bool closeRequested = false;      // decided before the head (an over-long body, say)
  bool handlerDone = false;         // the whole body is known: it fits the body buffer
  std::size_t firstWriteLength = 0;
  std::int64_t declaredLength = -1;  // the handler's valid Content-Length, -1 if none
  UnreadBody unreadBody = UnreadBody::none;
};

struct Framing {
  std::int64_t declaredLength = -1;  // the body's length as the head declares it, -1 if none
  bool addContentLength = false;     // the service adds Content-Length: declaredLength
  std::string_view addedConnection;  // "keep-alive", "close", or empty for none
  bool chunked = false;
  bool closeAfterReply = false;
  bool addDate = true;
  // Handler fields that the framing overrides and that stay off the wire.
  bool omitContentType = false;
  bool omitContentLength = false;
  bool omitTransferEncoding = false;
  bool omitConnection = false;
  // The handler set both a Content-Length and a Transfer-Encoding; the
  // length was dropped (worth a log entry).
  bool lengthAndEncodingConflict = false;
  // The reply closes whatever happens to an unread request body, so there is
  // no point in skipping it first.
  bool closesBeforeUnreadBody = false;

  bool operator==(const Framing&) const = default;
};

Framing decideFraming(const ReplyFacts& facts, const HeaderFields& fields);

}  // namespace pier::http
