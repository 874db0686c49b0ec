#pragma once
// The per-request reply writer, the handlers' one way to answer: header
// fields, one status, body bytes, or the take-over of the TCP connection for
// another protocol. What goes on the wire is the ReplySerializer's to
// decide; the writer does what it asks for (send the queued output, skip an
// unread request body) and nothing else.

#include <asio.hpp>

#include <cstdint>
#include <string_view>
#include <utility>

#include "http/header_fields.hpp"
#include "http/reply_serializer.hpp"
#include "http/request.hpp"
#include "http/status_text.hpp"
#include "http/take_over.hpp"
#include "net/error.hpp"

namespace pier::http {

class ConnectionState;  // the connection service's per-connection state

class ReplyWriter {
 public:
  ReplyWriter(ConnectionState& connection, Request& request);
  ReplyWriter(const ReplyWriter&) = delete;
  ReplyWriter& operator=(const ReplyWriter&) = delete;

  // The reply's header fields. After the status is written this is a scratch
  // set whose changes are not sent.
  HeaderFields& replyHeader();
  // Fixes the status (100 to 999). A second call is ignored and logged.
  void writeStatus(int code);
  // Body bytes: status 200 first when none was written. Returns once the
  // bytes are the writer's: copied, or sent.
  asio::awaitable<std::pair<std::size_t, net::Error>> writeBody(std::string_view bytes);
  // count body bytes of an open file from offset. Small bodies join the header
  // in one write; large ones with a declared length go out with sendfile.
  // Returns the bytes sent; fewer than count means the file or the peer failed.
  asio::awaitable<std::pair<std::int64_t, net::Error>> writeFile(int fileDescriptor, std::int64_t offset,
                                                                 std::int64_t count);
  // The same in two steps, for a handler that is a coroutine itself:
  // stageFile does by a plain call what needs no waiting (a small body read
  // into the reply, a HEAD's count, a refusal); only when it leaves the
  // rest does the handler await completeFile with what it gave. heldBytes,
  // when not empty, are the whole file's bytes as the caller knows them to
  // be now: a small body is copied from them instead of read.
  struct StagedFile {
    int descriptor = -1;
    std::int64_t offset = 0;
    std::int64_t count = 0;
    std::int64_t sent = 0;  // without rest: the bytes taken, and the failure
    net::Error error;
    bool rest = false;  // the body goes out through the connection: await completeFile
  };
  StagedFile stageFile(int fileDescriptor, std::int64_t offset, std::int64_t count, std::string_view heldBytes = {});
  asio::awaitable<std::pair<std::int64_t, net::Error>> completeFile(StagedFile staged);
  asio::awaitable<std::pair<ConnectionTakeOver, net::Error>> takeOverConnection();

  int status() const { return serializer_.status(); }
  bool statusWritten() const { return serializer_.status() != 0; }
  bool takenOver() const { return takenOver_; }

  // Used by the connection service once the handler has returned: ends the
  // reply and hands back what is left to await of it, an empty awaitable
  // when the socket took it all at once (await it only when valid()). A
  // failed output shows in keepConnection.
  asio::awaitable<void> finish();
  bool keepConnection() const;
  // The client may still be sending a body we will not read: half-close and
  // pause before closing so that it can read the reply first.
  bool needsLingeringClose() const { return serializer_.needsLingeringClose(); }

  // Used by the general OPTIONS answer: the request body was too large.
  void requestTooLarge() { serializer_.requestTooLarge(); }

 private:
  // Does what the serializer waits for; the output's failure, if any.
  asio::awaitable<net::Error> serve(ReplyWait wait);
  asio::awaitable<UnreadBody> skipUnreadBody();
  // finish, when the serializer first asks for wait.
  asio::awaitable<void> finishAfter(ReplyWait wait);
  asio::awaitable<std::pair<std::int64_t, net::Error>> copyFileThroughBuffer(int fileDescriptor, std::int64_t offset,
                                                                             std::int64_t count);

  ConnectionState& connection_;
  ReplySerializer serializer_;
  bool takenOver_ = false;
};

// Plain-text error reply: Content-Type text/plain; charset=utf-8,
// X-Content-Type-Options nosniff, the status, then the text and a line feed.
asio::awaitable<void> ErrorReply(ReplyWriter& w, std::string_view text, int code);

}  // namespace pier::http
