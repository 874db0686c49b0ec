/*
 * Does the waiting for a reply: each call runs a step of the serializer, and when that asks for a
 * flush or for the unread request body to be skipped, serve does it and the step is tried again.
 * Written bytes and small files gather in the body buffer; a larger file range goes to sendfile
 * when a length is declared, and through a scratch block otherwise. finish queues and flushes what
 * is left, after which keepConnection can be asked. After a take-over, body and file writes fail
 * with hijacked.
 */
#include "http/reply_writer.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include "http/connection_state.hpp"
#include "http/errors.hpp"
#include "log/log.hpp"
#include "net/file_read.hpp"

namespace pier::http {

namespace {

net::Error fileReadError(int errnoValue) {
  return net::Error::other("read: " + net::osErrorText(errnoValue), errnoValue);
}

// A body range copied from bytes the caller holds, as a read of the file would give it.
net::FileRead copyHeldBytes(std::string_view heldBytes, std::int64_t offset, std::span<char> room) {
  // Nothing is checked here: heldBytes must reach offset + room.size(), which stageFile tests
  // before the call.
  std::copy_n(heldBytes.data() + offset, room.size(), room.data());
  return net::FileRead{room.size(), 0};
}

UnreadBody unreadBodyAfterDiscard(RequestBodyStream::Discarded discarded) {
  switch (discarded) {
    case RequestBodyStream::Discarded::reachedEnd:
      return UnreadBody::none;
    case RequestBodyStream::Discarded::limitReached:
      return UnreadBody::tooLarge;
    case RequestBodyStream::Discarded::failed:
      break;
  }
  return UnreadBody::unreadable;
}

}  // namespace

ReplyWriter::ReplyWriter(ConnectionState& connection, Request& request)
    : connection_(connection),
      serializer_(ReplySerializer::Parts{request, connection.body().progress(), connection.replyHeader(),
                                         connection.replyBody(), connection.replyHeadText(), connection.output()}) {
  connection.replyHeader().clear();
}

// Once the status is fixed or the connection taken over, callers get a scratch set, emptied on
// each call, so that late changes do not alter the fields the head may still have to be built
// from.
HeaderFields& ReplyWriter::replyHeader() {
  if (serializer_.status() == 0 && !takenOver_) return connection_.replyHeader();
  connection_.scratchHeader().clear();
  return connection_.scratchHeader();
}

void ReplyWriter::writeStatus(int code) {
  if (takenOver_) {
    LogFormat("http: response.WriteHeader on hijacked connection");
    return;
  }
  serializer_.writeStatus(code);
}

// Does what a step asked for and gives the connection's write error. It does not repeat the step;
// the caller has to.
asio::awaitable<net::Error> ReplyWriter::serve(ReplyWait wait) {
  // Once the head is queued, a 100-continue may no longer precede it.
  if (serializer_.headSent()) connection_.body().replyStarted();
  switch (wait) {
    case ReplyWait::none:
      break;
    case ReplyWait::flush:
      co_return co_await connection_.flushOutput();
    case ReplyWait::settleUnreadBody: {
      // The head is not queued yet in this case, so the test above did not tell the body; it is
      // told before the skip reads from it.
      connection_.body().replyStarted();
      const UnreadBody outcome = co_await skipUnreadBody();
      serializer_.settleUnreadBody(outcome);
      break;
    }
  }
  co_return connection_.writeError();
}

// The count is all or nothing: the full size on success, 0 on an error, even if some bytes had
// already gone out.
asio::awaitable<std::pair<std::size_t, net::Error>> ReplyWriter::writeBody(std::string_view bytes) {
  if (takenOver_) {
    LogFormat("http: response.Write on hijacked connection");
    co_return std::pair{std::size_t{0}, net::fixedError(HttpError::hijacked)};
  }
  serializer_.ensureStatus();
  if (bytes.empty()) co_return std::pair{std::size_t{0}, net::Error()};
  if (net::Error refused = serializer_.admitBody(bytes.size())) co_return std::pair{std::size_t{0}, refused};
  const std::size_t total = bytes.size();
  // With 1000 bytes buffered and 5000 written, the first step takes 1048 to fill the buffer and
  // stages it; the 3952 left exceed the buffer and are staged as one piece. A step that takes
  // nothing is repeated after its wait.
  while (!bytes.empty()) {
    ReplyProgress step = serializer_.addBody(bytes);
    bytes.remove_prefix(step.taken);
    if (step.wait == ReplyWait::none) continue;
    if (net::Error error = co_await serve(step.wait)) co_return std::pair{std::size_t{0}, error};
  }
  // A step can queue the head and ask for no wait, and then serve has not run to tell the body.
  if (serializer_.headSent()) connection_.body().replyStarted();
  co_return std::pair{total, connection_.writeError()};
}

// Not a coroutine itself: the plain step, then the frame of the rest.
asio::awaitable<std::pair<std::int64_t, net::Error>> ReplyWriter::writeFile(int fileDescriptor, std::int64_t offset,
                                                                            std::int64_t count) {
  // stageFile runs at the call itself, before the result is awaited, so the descriptor is already
  // read by then if the range is small.
  return completeFile(stageFile(fileDescriptor, offset, count));
}

// Settles without suspending whatever needs no wait; rest becomes true only for a range that
// completeFile must still send. A count of zero or less still fixes the status but sends nothing.
ReplyWriter::StagedFile ReplyWriter::stageFile(int fileDescriptor, std::int64_t offset, std::int64_t count,
                                               std::string_view heldBytes) {
  StagedFile staged;
  staged.descriptor = fileDescriptor;
  staged.offset = offset;
  staged.count = count;
  if (takenOver_) {
    staged.error = net::fixedError(HttpError::hijacked);
    return staged;
  }
  serializer_.ensureStatus();
  if (count <= 0) return staged;
  if (net::Error refused = serializer_.admitFile(count)) {
    staged.error = std::move(refused);
    return staged;
  }
  if (serializer_.headRequest()) {
    serializer_.countFileBytes(count);  // counted and dropped
    staged.sent = count;
    return staged;
  }
  if (serializer_.fitsBodyBuffer(count)) {
    // A small body is read straight into the body buffer and leaves with the head.
    std::span<char> room = serializer_.bodyRoom(static_cast<std::size_t>(count));
    // heldBytes counts from the start of the file, so offset 100 and count 50 need 150 bytes of
    // it; a shorter or empty view falls back to reading the descriptor.
    net::FileRead read = heldBytes.size() >= static_cast<std::size_t>(offset + count)
                             ? copyHeldBytes(heldBytes, offset, room)
                             : net::readFileAt(fileDescriptor, room.data(), room.size(), offset);
    // What arrived is committed even when the read failed or fell short, so the serializer's count
    // agrees with sent.
    serializer_.commitBody(read.count);
    staged.sent = static_cast<std::int64_t>(read.count);
    if (read.error != 0) staged.error = fileReadError(read.error);
    return staged;
  }
  staged.rest = true;
  return staged;
}

asio::awaitable<std::pair<std::int64_t, net::Error>> ReplyWriter::completeFile(StagedFile staged) {
  if (!staged.rest) co_return std::pair{staged.sent, std::move(staged.error)};
  // addFile queues the range bare, without chunk framing, so it needs a declared length; otherwise
  // the bytes go through writeBody, which can frame them.
  if (!serializer_.hasDeclaredLength())
    co_return co_await copyFileThroughBuffer(staged.descriptor, staged.offset, staged.count);
  // Early rounds may only skip the request body or make room in the queue. taken is 1 only
  // together with a flush, so the range has been through that flush when the loop breaks.
  for (;;) {
    ReplyProgress step = serializer_.addFile(FileRange{staged.descriptor, staged.offset, staged.count});
    if (net::Error error = co_await serve(step.wait)) co_return std::pair{std::int64_t{0}, error};
    if (step.taken != 0) break;
  }
  auto [sent, error] = connection_.lastFileSent();
  serializer_.countFileBytes(sent);  // what did not go out leaves the reply short
  co_return std::pair{sent, error};
}

asio::awaitable<std::pair<std::int64_t, net::Error>> ReplyWriter::copyFileThroughBuffer(int fileDescriptor,
                                                                                        std::int64_t offset,
                                                                                        std::int64_t count) {
  constexpr std::size_t scratchSize = 16384;
  std::unique_ptr<char[]> scratch(new char[scratchSize]);
  std::int64_t copied = 0;
  // Blocks go through writeBody, which admits and counts them: 40000 bytes take blocks of 16384,
  // 16384 and 7232.
  while (copied < count) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(count - copied, scratchSize));
    net::FileRead read = net::readFileAt(fileDescriptor, scratch.get(), want, offset + copied);
    if (read.count > 0) {
      auto [written, error] = co_await writeBody(std::string_view(scratch.get(), read.count));
      // writeBody reports 0 on an error, so copied covers just the blocks that went through whole.
      if (error) co_return std::pair{copied, error};
      copied += static_cast<std::int64_t>(read.count);
    }
    if (read.error != 0) co_return std::pair{copied, fileReadError(read.error)};
    if (read.count < want) break;  // the file is shorter than it was
  }
  co_return std::pair{copied, net::Error()};
}

asio::awaitable<UnreadBody> ReplyWriter::skipUnreadBody() {
  // The body is read only when the known facts leave the outcome open.
  const std::optional<UnreadBody> known = serializer_.unreadBodyWithoutReading();
  if (known) co_return *known;
  const RequestBodyStream::Discarded discarded = co_await connection_.body().discard(maxSkippedBodyBytes + 1);
  co_return unreadBodyAfterDiscard(discarded);
}

asio::awaitable<std::pair<ConnectionTakeOver, net::Error>> ReplyWriter::takeOverConnection() {
  if (takenOver_) co_return std::pair{ConnectionTakeOver{}, net::fixedError(HttpError::hijacked)};
  // The head may take several rounds, one to skip the request body and another to make room.
  // Without a status there is no head to stage, and only the flush below runs.
  for (ReplyWait wait; (wait = serializer_.stageHeadNow()) != ReplyWait::none;) co_await serve(wait);
  if (net::Error error = co_await connection_.flushOutput()) co_return std::pair{ConnectionTakeOver{}, error};
  // Set after the flush has succeeded, so a failed take-over leaves this writer in charge of the
  // reply.
  takenOver_ = true;
  co_return std::pair{connection_.takeOver(), net::Error()};
}

// Not a coroutine itself: the common reply is queued whole by plain calls
// and then leaves in one write the socket takes at once, so nothing is left
// to await; only what the socket leaves is handed back.
asio::awaitable<void> ReplyWriter::finish() {
  // This runs at the call, not when the result is awaited. When the flush is already complete, the
  // awaitable returned holds no coroutine, and asio's valid() is false for it.
  const ReplyWait wait = serializer_.finishReply();
  if (wait != ReplyWait::none) return finishAfter(wait);
  ConnectionState::PendingFlush pending = connection_.startFlush();
  if (pending.awaits()) return connection_.completeFlush(pending);
  return {};
}

// finishReply is asked again after each wait until nothing is due; what it queued last still has
// to be flushed.
asio::awaitable<void> ReplyWriter::finishAfter(ReplyWait wait) {
  do {
    co_await serve(wait);
  } while ((wait = serializer_.finishReply()) != ReplyWait::none);
  co_await connection_.flushOutput();
}

bool ReplyWriter::keepConnection() const {
  return !takenOver_ && !connection_.outputFailed() && serializer_.keepConnection();
}

// The fields are set before writeStatus, because afterwards replyHeader hands out the scratch set.
// A 9-byte text and its newline gather as 10 bytes in the body buffer, and finish sends them with
// the head.
asio::awaitable<void> ErrorReply(ReplyWriter& w, std::string_view text, int code) {
  HeaderFields& header = w.replyHeader();
  header.set(FieldName::contentType, "text/plain; charset=utf-8");
  header.set(FieldName::xContentTypeOptions, "nosniff");
  w.writeStatus(code);
  co_await w.writeBody(text);
  co_await w.writeBody("\n");
}

}  // namespace pier::http
