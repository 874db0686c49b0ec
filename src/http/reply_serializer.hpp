#pragma once
// Every byte of a reply, decided by plain code over the reply's state and the
// connection's own buffers: the head (once, when it is due), chunk framing
// and the last chunk, the small body gathered in the body buffer, a file
// range to send, and whether an unread request body must be settled first.
// It only queues: what it decides goes into the connection's OutputQueue,
// and when something must leave or be read before it can go on it says so
// (ReplyWait), and the reply writer does that I/O and asks again.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "http/body_progress.hpp"
#include "http/header_fields.hpp"
#include "http/output_queue.hpp"
#include "http/reply_framing.hpp"
#include "http/request.hpp"
#include "net/error.hpp"

namespace pier::http {

constexpr std::size_t replyBodyBufferSize = 2048;
// Room just before the body buffer, where a head that a buffered body
// follows is put, so that the two leave as one piece.
constexpr std::size_t replyHeadRoom = 512;
// Bodies left unread by a handler are skipped up to this size so that the
// connection can carry on; anything longer closes it.
constexpr std::int64_t maxSkippedBodyBytes = 262144;

// What the caller must do before the reply can go on.
enum class ReplyWait {
  none,              // nothing
  flush,             // send the queued output, then go on
  settleUnreadBody,  // skip the unread request body (settleUnreadBody), then ask again
};

// How much of what was offered was taken, and what to do before going on.
struct ReplyProgress {
  std::size_t taken = 0;
  ReplyWait wait = ReplyWait::none;
};

class ReplySerializer {
 public:
  // The reply's sources and destinations, all of them the connection's own:
  // they outlive every flush of the reply.
  struct Parts {
    const Request& request;
    const BodyProgress& body;
    HeaderFields& fields;   // the handler's fields
    char* bodyBuffer;       // replyBodyBufferSize bytes, replyHeadRoom more before them
    std::string& headText;  // where the head is composed and sent from
    OutputQueue& output;
  };
  explicit ReplySerializer(const Parts& parts);

  // Fixes the status (100 to 999); a second call is logged and ignored.
  // Takes the handler's Content-Length, when it is a valid one.
  void writeStatus(int code);
  void ensureStatus() {
    if (status_ == 0) writeStatus(200);
  }
  int status() const { return status_; }
  bool headSent() const { return headSent_; }
  bool headRequest() const { return headRequest_; }

  // Whether count more body bytes may follow (an error when they may not);
  // body bytes count as written once admitted.
  net::Error admitBody(std::size_t count);
  // The same for a file range, which counts only as it is sent.
  net::Error admitFile(std::int64_t count) const;
  // Admitted body bytes: what of them is taken into the body buffer or the
  // output. Taken bytes that are only referred to must stay put until the
  // flush the progress asks for.
  ReplyProgress addBody(std::string_view bytes);
  // A small file range is read straight into the body buffer: room for count
  // bytes, then how many arrived.
  bool fitsBodyBuffer(std::int64_t count) const;
  std::span<char> bodyRoom(std::size_t count);
  void commitBody(std::size_t count);
  bool hasDeclaredLength() const { return declaredLength_ != -1; }
  // A large file range with a declared length: the buffered body and the
  // head first, then the range to sendfile. Taken (taken == 1) once queued,
  // with a flush to ask for.
  ReplyProgress addFile(const FileRange& range);
  // File bytes that were sent, or dropped from a HEAD reply.
  void countFileBytes(std::int64_t count) { bytesWritten_ += count; }

  // The head alone (for a take-over), when a status was written.
  ReplyWait stageHeadNow();
  // The handler has returned: everything still due, up to the last chunk.
  // none once all of it is queued.
  ReplyWait finishReply();

  // The unread request body, as far as it is known without reading it;
  // nothing when it is small enough to be read and dropped.
  std::optional<UnreadBody> unreadBodyWithoutReading() const;
  void settleUnreadBody(UnreadBody outcome);

  // Used by the general OPTIONS answer: the request body was too large.
  void requestTooLarge();
  // Once the reply is finished: whether its framing lets the connection go
  // on, and whether an unread body calls for a lingering close.
  bool keepConnection() const;
  bool needsLingeringClose() const;

 private:
  // Whether a piece was queued, and what to do next.
  struct Staged {
    bool done;
    ReplyWait wait;
  };
  // How long a piece stays as it is: until the reply ends (the head, the
  // last body buffer, literals), or only until it is sent.
  enum class Lifetime { untilReplyEnds, untilSent };

  ReplyWait stageHead(std::size_t firstWriteLength, bool bodyBufferFollows = false);
  std::string_view placeHead(bool bodyBufferFollows);
  Staged stagePiece(std::string_view piece, Lifetime lifetime);
  Staged stageChunk(std::string_view piece, Lifetime lifetime);
  Staged place(std::string_view piece, Lifetime lifetime);
  Staged stageBodyBuffer(Lifetime lifetime);
  ReplyFacts replyFacts(std::size_t firstWriteLength) const;
  bool bodyLeftUnread() const;
  bool bodyAllowed() const { return statusAllowsBody(status_); }
  bool bodyAbandoned() const;

  const Request& request_;
  const BodyProgress& body_;
  HeaderFields& fields_;
  char* bodyBuffer_;
  std::string& headText_;
  OutputQueue& out_;
  const bool headRequest_;

  int status_ = 0;
  std::int64_t declaredLength_ = -1;
  std::int64_t bytesWritten_ = 0;
  std::size_t bodyBuffered_ = 0;
  UnreadBody unreadBody_ = UnreadBody::none;
  bool unreadSettled_ = false;
  bool headSent_ = false;
  bool chunking_ = false;
  bool lastChunkQueued_ = false;
  bool closeAfterReply_ = false;
  bool handlerDone_ = false;
  bool bodyLimitHit_ = false;
};

}  // namespace pier::http
