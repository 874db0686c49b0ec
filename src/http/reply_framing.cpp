#include "http/reply_framing.hpp"

#include "http/token_list.hpp"

namespace pier::http {

bool statusAllowsBody(int status) {
  if (status >= 100 && status <= 199) return false;
  return status != 204 && status != 304;
}

namespace {

// Keep-alive: what the request's version and fields, the handler's
// Connection field and an unread body say about reusing the connection.
void decideConnection(const ReplyFacts& facts, const HeaderFields& fields, Framing& out) {
  const bool bodyAllowed = statusAllowsBody(facts.status);
  out.closeAfterReply = facts.closeRequested;
  // A version 1.0 client that asked for keep-alive keeps the connection when
  // the handler says so with a length, or when the reply's end is known.
  if (facts.http10KeepAlive && !fields.get(FieldName::contentLength).empty() &&
      fields.get(FieldName::connection) == "keep-alive") {
    out.closeAfterReply = false;
  }
  if (facts.http10KeepAlive && (facts.headRequest || out.declaredLength != -1 || !bodyAllowed)) {
    if (!fields.has(FieldName::connection)) out.addedConnection = "keep-alive";
  } else if (!facts.atLeast11 || facts.closeAfterRequest) {
    out.closeAfterReply = true;
  }
  if (fields.get(FieldName::connection) == "close") out.closeAfterReply = true;
  if (facts.ambiguousFraming) {
    out.closeAfterReply = true;
    out.addedConnection = {};
  }
  // An unanswered 100-continue leaves the body on the wire.
  if (facts.unansweredContinue) out.closeAfterReply = true;
  out.closesBeforeUnreadBody = out.closeAfterReply;

  if (facts.unreadBody == UnreadBody::unreadable) out.closeAfterReply = true;
  if (facts.unreadBody == UnreadBody::tooLarge) {
    out.closeAfterReply = true;
    out.omitConnection = true;
    out.addedConnection = "close";
  }
}

// Length or chunks: a declared length wins; otherwise HTTP/1.1 chunks and
// HTTP/1.0 ends the body by closing.
void decideBodyFraming(const ReplyFacts& facts, const HeaderFields& fields, Framing& out) {
  std::string_view transferEncoding = fields.get(FieldName::transferEncoding);
  const bool hasTransferEncoding = fields.has(FieldName::transferEncoding) && !transferEncoding.empty();
  const bool identity = transferEncoding == "identity";
  const bool bodyAllowed = statusAllowsBody(facts.status);

  if (facts.status == 304) {
    out.omitContentType = out.omitContentLength = out.omitTransferEncoding = true;
    out.addContentLength = false;
  } else if (!bodyAllowed) {
    out.omitContentLength = out.omitTransferEncoding = true;
    out.addContentLength = false;
  }

  bool hasLength = out.declaredLength != -1;
  if (hasLength && hasTransferEncoding && !identity) {
    out.lengthAndEncodingConflict = true;
    out.omitContentLength = true;
    out.addContentLength = false;
    hasLength = false;
  }
  if (facts.headRequest || !bodyAllowed || hasLength) {
    out.omitTransferEncoding = true;
  } else if (facts.atLeast11) {
    out.omitTransferEncoding = true;
    if (hasTransferEncoding && identity) {
      out.closeAfterReply = true;
    } else {
      out.chunked = true;
      out.omitContentLength = true;
      out.addContentLength = false;
    }
  } else {
    out.closeAfterReply = true;
    out.omitTransferEncoding = true;
  }
}

}  // namespace

Framing decideFraming(const ReplyFacts& facts, const HeaderFields& fields) {
  Framing out;
  out.declaredLength = facts.declaredLength;
  // A reply finished within the body buffer gets its exact length.
  if (facts.handlerDone && fields.get(FieldName::transferEncoding).empty() && statusAllowsBody(facts.status) &&
      !fields.has(FieldName::contentLength) && (!facts.headRequest || facts.firstWriteLength > 0)) {
    out.declaredLength = static_cast<std::int64_t>(facts.firstWriteLength);
    out.addContentLength = true;
  }
  decideConnection(facts, fields, out);
  out.addDate = !fields.has(FieldName::date);
  decideBodyFraming(facts, fields, out);

  // A reply that closes says so on HTTP/1.1, unless it switches protocols.
  const bool protocolSwitch = facts.status == 101 && fields.has(FieldName::upgrade);
  const bool connectionSaysClose = !out.omitConnection && containsToken(fields.get(FieldName::connection), "close");
  if (out.closeAfterReply && !connectionSaysClose && !protocolSwitch) {
    out.omitConnection = true;
    if (facts.atLeast11) out.addedConnection = "close";
  }
  return out;
}

}  // namespace pier::http
