/*
 * Turns a reply's status, fields and body into pieces on the output queue, holding body bytes in a
 * 2048-byte buffer until they overflow it or the reply ends. Body bytes are admitted first and
 * then offered; the first piece to leave stages the head, which settles length, chunking and
 * closing for what follows. A step that cannot go on returns a wait; the caller serves it and
 * calls the same step again, and the progress flags keep finished parts from being queued twice.
 * Once finishReply returns none, keepConnection and needsLingeringClose judge the connection.
 */
#include "http/reply_serializer.hpp"

#include <charconv>
#include <cstring>
#include <stdexcept>

#include "http/errors.hpp"
#include "http/http_date.hpp"
#include "http/reply_head_memo.hpp"
#include "http/token_list.hpp"
#include "log/log.hpp"

namespace pier::http {

namespace {

// A literal: read-only bytes that live as long as the process.
constexpr std::string_view lineEnd = "\r\n";
// The zero-size chunk and the blank line after it, which end a chunked body without trailers.
constexpr std::string_view lastChunk = "0\r\n\r\n";

// The whole text must be a number: "12x" stops early and is refused, and so is a value too large
// for 64 bits. The sign test turns away "-0", which would otherwise parse as 0.
bool parseLength(std::string_view text, std::int64_t& value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= 0 && text[0] != '+' && text[0] != '-';
}

}  // namespace

ReplySerializer::ReplySerializer(const Parts& parts)
    : request_(parts.request),
      body_(parts.body),
      fields_(parts.fields),
      bodyBuffer_(parts.bodyBuffer),
      headText_(parts.headText),
      out_(parts.output),
      headRequest_(parts.request.method == "HEAD") {}

void ReplySerializer::writeStatus(int code) {
  if (status_ != 0) {
    LogFormat("http: superfluous response.WriteHeader call");
    return;
  }
  // Checked before status_ is set, so a throw leaves the status still open.
  if (code < 100 || code > 999) throw std::invalid_argument("invalid WriteHeader code " + std::to_string(code));
  status_ = code;
  std::string_view length = fields_.get(FieldName::contentLength);
  if (length.empty()) return;
  std::int64_t value = 0;
  if (parseLength(length, value)) {
    declaredLength_ = value;
  } else {
    LogFormat("http: invalid Content-Length of \"%s\"", length);
    // Deleted before the framing reads the fields, so that the head is not built from a bad
    // length.
    fields_.del(FieldName::contentLength);
  }
}

// With 10 bytes declared and 8 written, 5 more bring the count to 13 and are refused; a single
// byte after that makes 14 and is refused too.
net::Error ReplySerializer::admitBody(std::size_t count) {
  if (!bodyAllowed()) return net::fixedError(HttpError::bodyNotAllowed);
  // Refused bytes count too, so that nothing more fits after them.
  bytesWritten_ += static_cast<std::int64_t>(count);
  if (declaredLength_ != -1 && bytesWritten_ > declaredLength_) {
    return net::fixedError(HttpError::contentLengthExceeded);
  }
  return net::Error();
}

// Only tests the sum and stores nothing: the bytes are counted later, by commitBody or
// countFileBytes, once it is known how many there were.
net::Error ReplySerializer::admitFile(std::int64_t count) const {
  if (!bodyAllowed()) return net::fixedError(HttpError::bodyNotAllowed);
  if (declaredLength_ != -1 && bytesWritten_ + count > declaredLength_) {
    return net::fixedError(HttpError::contentLengthExceeded);
  }
  return net::Error();
}

ReplyProgress ReplySerializer::addBody(std::string_view bytes) {
  const std::size_t room = replyBodyBufferSize - bodyBuffered_;
  // A piece that fits exactly stays buffered: 2048 bytes in an empty buffer wait for the next
  // step, while 2049 are staged at once.
  if (bytes.size() <= room) {
    std::memcpy(bodyBuffer_ + bodyBuffered_, bytes.data(), bytes.size());
    bodyBuffered_ += bytes.size();
    return {bytes.size(), ReplyWait::none};
  }
  if (bodyBuffered_ == 0) {
    // A large piece with an empty buffer goes out as it is, in one piece.
    Staged staged = stagePiece(bytes, Lifetime::untilSent);
    return {staged.done ? bytes.size() : 0, staged.wait};
  }
  // Fill the buffer up, then send it as one piece.
  std::memcpy(bodyBuffer_ + bodyBuffered_, bytes.data(), room);
  // The buffer counts as full even when staging it fails, since its bytes are already taken. The
  // next call then finds no room, copies nothing and tries the same 2048 bytes again.
  bodyBuffered_ = replyBodyBufferSize;
  return {room, stageBodyBuffer(Lifetime::untilSent).wait};
}

bool ReplySerializer::fitsBodyBuffer(std::int64_t count) const {
  return static_cast<std::size_t>(count) <= replyBodyBufferSize - bodyBuffered_;
}

// Not checked here: count must have passed fitsBodyBuffer, and no other body may be added before
// commitBody.
std::span<char> ReplySerializer::bodyRoom(std::size_t count) { return {bodyBuffer_ + bodyBuffered_, count}; }

void ReplySerializer::commitBody(std::size_t count) {
  bodyBuffered_ += count;
  bytesWritten_ += static_cast<std::int64_t>(count);
}

// A retry skips what is already queued: the buffer is empty once staged, and headSent_ guards the
// head. The buffer may be referred to instead of copied because the caller has to flush before it
// adds more body.
ReplyProgress ReplySerializer::addFile(const FileRange& range) {
  Staged staged = stageBodyBuffer(Lifetime::untilReplyEnds);
  if (!staged.done) return {0, staged.wait};
  if (!headSent_) {
    if (ReplyWait wait = stageHead(0); wait != ReplyWait::none) return {0, wait};
  }
  if (!out_.canRefer()) return {0, ReplyWait::flush};
  out_.sendFile(range);
  return {1, ReplyWait::flush};
}

ReplyWait ReplySerializer::stageHeadNow() {
  if (headSent_ || status_ == 0) return ReplyWait::none;
  return stageHead(0);
}

// handlerDone_ is set before anything is staged, so that a head not yet sent is framed with the
// whole body known: 300 bytes still in the buffer reach decideFraming as a firstWriteLength of
// 300.
ReplyWait ReplySerializer::finishReply() {
  handlerDone_ = true;
  ensureStatus();
  // Nothing is written into the body buffer any more, so it leaves from where it is.
  Staged staged = stageBodyBuffer(Lifetime::untilReplyEnds);
  if (!staged.done) return staged.wait;
  if (!headSent_) {
    if (ReplyWait wait = stageHead(0); wait != ReplyWait::none) return wait;
  }
  if (chunking_ && !headRequest_ && !lastChunkQueued_) {
    if (!out_.refer(lastChunk)) return ReplyWait::flush;
    lastChunkQueued_ = true;
  }
  return ReplyWait::none;
}

ReplySerializer::Staged ReplySerializer::stageBodyBuffer(Lifetime lifetime) {
  if (bodyBuffered_ == 0) return {true, ReplyWait::none};
  Staged staged = stagePiece(std::string_view(bodyBuffer_, bodyBuffered_), lifetime);
  // Emptied only when the piece was queued; otherwise the bytes stay for the retry.
  if (staged.done) bodyBuffered_ = 0;
  return staged;
}

// The head goes first, framed with this piece's size as the first write. A HEAD reply gets its
// head from the same decision but reports the piece as done without queueing it.
ReplySerializer::Staged ReplySerializer::stagePiece(std::string_view piece, Lifetime lifetime) {
  if (!headSent_) {
    const bool bodyBufferFollows = piece.data() == bodyBuffer_;
    if (ReplyWait wait = stageHead(piece.size(), bodyBufferFollows); wait != ReplyWait::none) return {false, wait};
  }
  if (headRequest_) return {true, ReplyWait::none};  // counted, never sent
  if (chunking_) return stageChunk(piece, lifetime);
  return place(piece, lifetime);
}

// A copied piece may be reused by its owner at once. When done is false nothing was queued, and
// the same piece must be offered again after the flush.
ReplySerializer::Staged ReplySerializer::place(std::string_view piece, Lifetime lifetime) {
  if (lifetime == Lifetime::untilReplyEnds) {
    if (out_.refer(piece)) return {true, ReplyWait::none};
    return {false, ReplyWait::flush};
  }
  if (out_.copy(piece)) return {true, ReplyWait::none};
  // Too large to copy: it leaves from where it is, before the caller reuses it.
  if (out_.refer(piece)) return {true, ReplyWait::flush};
  return {false, ReplyWait::flush};
}

ReplySerializer::Staged ReplySerializer::stageChunk(std::string_view piece, Lifetime lifetime) {
  char sizeLine[24];
  // Chunk sizes are hexadecimal: 2048 bytes give "800". Two bytes of the array are held back for
  // the line end.
  char* end = std::to_chars(sizeLine, sizeLine + sizeof sizeLine - 2, piece.size(), 16).ptr;
  *end++ = '\r';
  *end++ = '\n';
  const std::string_view line(sizeLine, end - sizeLine);
  // All three parts or none: the size line, the piece, its line end.
  if (out_.canCopy(line.size() + piece.size() + lineEnd.size()) && lifetime == Lifetime::untilSent) {
    out_.copy(line);
    out_.copy(piece);
    out_.copy(lineEnd);
    return {true, ReplyWait::none};
  }
  // The size line lives in this call's stack frame, so it has to be copied, while the piece and
  // the literal can be referred to. Room for all three is checked first, because a retry after a
  // partial chunk would send the size line twice.
  if (!out_.canCopy(line.size()) || out_.freePieces() < 3) return {false, ReplyWait::flush};
  out_.copy(line);
  out_.refer(piece);
  out_.refer(lineEnd);
  return {true, lifetime == Lifetime::untilSent ? ReplyWait::flush : ReplyWait::none};
}

// Whatever can make the head wait comes before the first change of state, so a retry simply
// decides the framing again. After settleUnreadBody that second decision sees the outcome through
// unreadBody_.
ReplyWait ReplySerializer::stageHead(std::size_t firstWriteLength, bool bodyBufferFollows) {
  const Framing framing = decideFraming(replyFacts(firstWriteLength), fields_);
  if (!unreadSettled_ && !framing.closesBeforeUnreadBody && bodyLeftUnread()) return ReplyWait::settleUnreadBody;
  if (!out_.canRefer()) return ReplyWait::flush;
  if (framing.lengthAndEncodingConflict) {
    LogFormat("http: WriteHeader called with both Transfer-Encoding of \"%s\" and a Content-Length of %d",
              fields_.get(FieldName::transferEncoding), framing.declaredLength);
  }
  // The framing may have supplied or dropped a length; later admission and keepConnection must go
  // by what the head says.
  declaredLength_ = framing.declaredLength;
  chunking_ = framing.chunked;
  closeAfterReply_ = framing.closeAfterReply;
  ReplyHeadMemo::ofThisThread().compose(ReplyHead{request_.atLeast11(), status_, &fields_, &framing,
                                                  framing.addDate ? currentHttpDate() : std::string_view()},
                                        headText_);
  out_.refer(placeHead(bodyBufferFollows));
  headSent_ = true;
  return ReplyWait::none;
}

// Where the head is sent from: just before the body buffer when the buffered
// body comes next on the wire, so that the two leave as one piece and the
// common reply is one plain send; else where it was composed.
std::string_view ReplySerializer::placeHead(bool bodyBufferFollows) {
  // A chunked body has a size line between head and data, and a HEAD reply sends no body, so
  // neither is joined. A 200-byte head starts 200 bytes before the buffer and ends where the body
  // begins; one over 512 bytes would overrun the room.
  if (!bodyBufferFollows || chunking_ || headRequest_ || headText_.size() > replyHeadRoom) return headText_;
  char* start = bodyBuffer_ - headText_.size();
  std::memcpy(start, headText_.data(), headText_.size());
  return {start, headText_.size()};
}

ReplyFacts ReplySerializer::replyFacts(std::size_t firstWriteLength) const {
  ReplyFacts facts;
  facts.status = status_;
  facts.headRequest = headRequest_;
  facts.atLeast11 = request_.atLeast11();
  facts.http10KeepAlive = request_.versionMajor == 1 && request_.versionMinor == 0 &&
                          containsToken(request_.header.get(FieldName::connection), "keep-alive");
  facts.closeAfterRequest = request_.closeAfterRequest;
  facts.ambiguousFraming = request_.ambiguousFraming;
  facts.unansweredContinue = body_.expectedContinue && !body_.sawEnd;
  // Carries an earlier wish to close into the decision; stageHead then overwrites closeAfterReply_
  // with the result.
  facts.closeRequested = closeAfterReply_;
  facts.handlerDone = handlerDone_;
  facts.firstWriteLength = firstWriteLength;
  facts.declaredLength = declaredLength_;
  facts.unreadBody = unreadBody_;
  return facts;
}

bool ReplySerializer::bodyLeftUnread() const { return request_.contentLength != 0 && !body_.sawEnd; }

// With 262144 or more declared bytes left, the body is given up without a read. An empty result
// means that only reading can tell.
std::optional<UnreadBody> ReplySerializer::unreadBodyWithoutReading() const {
  if (request_.contentLength == 0 || body_.sawEnd) return UnreadBody::none;
  if (body_.failed) return UnreadBody::unreadable;
  if (body_.declaredRemaining() >= maxSkippedBodyBytes) return UnreadBody::tooLarge;
  return std::nullopt;
}

// Marks the question as settled whatever the outcome, so that stageHead does not ask again.
void ReplySerializer::settleUnreadBody(UnreadBody outcome) {
  unreadSettled_ = true;
  unreadBody_ = outcome;
  if (outcome == UnreadBody::tooLarge) bodyLimitHit_ = true;
}

void ReplySerializer::requestTooLarge() {
  closeAfterReply_ = true;
  bodyLimitHit_ = true;
  // The field is set only while the status is open; after that closeAfterReply_ alone carries the
  // decision.
  if (status_ == 0) fields_.set(FieldName::connection, "close");
}

bool ReplySerializer::bodyAbandoned() const {
  // A declared body left this far unread is given up on when the reply ends.
  return handlerDone_ && !body_.sawEnd && !closeAfterReply_ && body_.declaredRemaining() > maxSkippedBodyBytes;
}

bool ReplySerializer::keepConnection() const {
  if (closeAfterReply_) return false;
  // With 100 bytes declared and 60 written, the client would take the start of the next reply for
  // the missing 40. HEAD replies and bodiless statuses are exempt, as their length describes bytes
  // that are not sent.
  if (!headRequest_ && declaredLength_ != -1 && bodyAllowed() && declaredLength_ != bytesWritten_) return false;
  if (bodyAbandoned()) return false;
  // Body bytes still to come would be read as the start of the next request.
  if (!body_.sawEnd && body_.hasBody()) return false;
  return true;
}

// bodyAbandoned is false once closeAfterReply_ is set, so such a reply lingers only when a body
// limit was hit.
bool ReplySerializer::needsLingeringClose() const { return bodyLimitHit_ || bodyAbandoned(); }

}  // namespace pier::http
