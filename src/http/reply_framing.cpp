#include "http/reply_framing.hpp"

#include "http/token_list.hpp"

namespace pier::http {

namespace {

// The handler's fields the rules look at, found in one pass: the first value
// of each, and whether it is there at all.
struct FramingFields {
  std::string_view contentLength, connection, transferEncoding;
  bool hasContentLength = false, hasConnection = false, hasTransferEncoding = false;
  bool hasDate = false, hasUpgrade = false;

  static FramingFields of(const HeaderFields& fields) {
    FramingFields found;
    auto first = [](bool& has, std::string_view& value, const HeaderFields::Field& field) {
      if (!has) value = field.value;
      has = true;
    };
    for (const HeaderFields::Field& field : fields) {
      if (field.is(FieldName::contentLength)) {
        first(found.hasContentLength, found.contentLength, field);
      } else if (field.is(FieldName::connection)) {
        first(found.hasConnection, found.connection, field);
      } else if (field.is(FieldName::transferEncoding)) {
        first(found.hasTransferEncoding, found.transferEncoding, field);
      } else if (field.is(FieldName::date)) {
        found.hasDate = true;
      } else if (field.is(FieldName::upgrade)) {
        found.hasUpgrade = true;
      }
    }
    return found;
  }
};

// Keep-alive: what the request's version and fields, the handler's
// Connection field and an unread body say about reusing the connection.
void decideConnection(const ReplyFacts& facts, const FramingFields& fields, Framing& out) {
  const bool bodyAllowed = statusAllowsBody(facts.status);
  out.closeAfterReply = facts.closeRequested;
  // A version 1.0 client that asked for keep-alive keeps the connection when
  // the handler says so with a length, or when the reply's end is known.
  if (facts.http10KeepAlive && !fields.contentLength.empty() && fields.connection == "keep-alive") {
    out.closeAfterReply = false;
  }
  if (facts.http10KeepAlive && (facts.headRequest || out.declaredLength != -1 || !bodyAllowed)) {
    if (!fields.hasConnection) out.addedConnection = "keep-alive";
  } else if (!facts.atLeast11 || facts.closeAfterRequest) {
    out.closeAfterReply = true;
  }
  if (fields.connection == "close") out.closeAfterReply = true;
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
void decideBodyFraming(const ReplyFacts& facts, const FramingFields& fields, Framing& out) {
  std::string_view transferEncoding = fields.transferEncoding;
  const bool hasTransferEncoding = fields.hasTransferEncoding && !transferEncoding.empty();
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

Framing decideFraming(const ReplyFacts& facts, const HeaderFields& handlerFields) {
  const FramingFields fields = FramingFields::of(handlerFields);
  Framing out;
  out.declaredLength = facts.declaredLength;
  // A reply finished within the body buffer gets its exact length.
  if (facts.handlerDone && fields.transferEncoding.empty() && statusAllowsBody(facts.status) &&
      !fields.hasContentLength && (!facts.headRequest || facts.firstWriteLength > 0)) {
    out.declaredLength = static_cast<std::int64_t>(facts.firstWriteLength);
    out.addContentLength = true;
  }
  decideConnection(facts, fields, out);
  out.addDate = !fields.hasDate;
  decideBodyFraming(facts, fields, out);

  // A reply that closes says so on HTTP/1.1, unless it switches protocols.
  const bool protocolSwitch = facts.status == 101 && fields.hasUpgrade;
  const bool connectionSaysClose =
      !out.omitConnection && !fields.connection.empty() && containsToken(fields.connection, "close");
  if (out.closeAfterReply && !connectionSaysClose && !protocolSwitch) {
    out.omitConnection = true;
    if (facts.atLeast11) out.addedConnection = "close";
  }
  return out;
}

}  // namespace pier::http
