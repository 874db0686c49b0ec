#pragma once
// The per-request reply writer, the handlers' one way to answer: header
// fields, one status, body bytes, or the take-over of the TCP connection for
// another protocol. It keeps the reply's state; the framing rules
// (reply_framing), the bytes of the head (reply_head) and the I/O (the
// connection service's ConnectionState) live apart.

#include <asio.hpp>

#include <cstdint>
#include <string_view>
#include <utility>

#include "http/header_fields.hpp"
#include "http/reply_framing.hpp"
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
  // Body bytes: status 200 first when none was written.
  asio::awaitable<std::pair<std::size_t, net::Error>> writeBody(std::string_view bytes);
  // count body bytes of an open file from offset. Small bodies join the header
  // in one write; large ones with a declared length go out with sendfile.
  // Returns the bytes sent; fewer than count means the file or the peer failed.
  asio::awaitable<std::pair<std::int64_t, net::Error>> writeFile(int fileDescriptor, std::int64_t offset,
                                                                 std::int64_t count);
  asio::awaitable<std::pair<ConnectionTakeOver, net::Error>> takeOverConnection();

  int status() const { return status_; }
  bool statusWritten() const { return status_ != 0; }
  bool takenOver() const { return takenOver_; }

  // Used by the connection service once the handler has returned.
  asio::awaitable<void> finish();
  bool keepConnection() const;
  // The client may still be sending a body we will not read: half-close and
  // pause before closing so that it can read the reply first.
  bool needsLingeringClose() const { return bodyLimitHit_ || bodyAbandoned_; }

  // Used by the general OPTIONS answer: the request body was too large.
  void requestTooLarge();

 private:
  // Each buffer... call does its coroutine twin's work by plain calls when
  // nothing has to wait, the common case, and returns false when something
  // does; what it did stays done, and the twin does the rest.
  bool bufferChunk(std::string_view bytes);
  bool bufferBodyBuffer();
  // Also false, with nothing done, when an unread request body must be
  // skipped first or the head does not fit the output buffer.
  bool bufferHeader(std::size_t firstWriteLength);
  asio::awaitable<net::Error> writeChunk(std::string_view bytes);
  asio::awaitable<net::Error> flushBodyBuffer();
  asio::awaitable<void> writeHeader(std::size_t firstWriteLength);
  bool bodyLeftUnread() const;
  void adoptFraming(const Framing& framing);
  std::string& composeHead(const Framing& framing);
  ReplyFacts replyFacts(std::size_t firstWriteLength);
  // Skips a body the handler left unread, if it is small enough.
  asio::awaitable<UnreadBody> skipUnreadBody();
  bool bodyAllowed() const { return statusAllowsBody(status_); }
  asio::awaitable<std::pair<std::int64_t, net::Error>> copyFileThroughBuffer(int fileDescriptor, std::int64_t offset,
                                                                             std::int64_t count);

  ConnectionState& connection_;
  Request& request_;
  HeaderFields& header_;
  int status_ = 0;
  std::int64_t declaredLength_ = -1;
  std::int64_t bytesWritten_ = 0;
  std::size_t bodyBuffered_ = 0;
  bool headerSent_ = false;
  bool chunking_ = false;
  bool closeAfterReply_ = false;
  bool handlerDone_ = false;
  bool takenOver_ = false;
  bool bodyLimitHit_ = false;
  bool bodyAbandoned_ = false;
};

// Plain-text error reply: Content-Type text/plain; charset=utf-8,
// X-Content-Type-Options nosniff, the status, then the text and a line feed.
asio::awaitable<void> ErrorReply(ReplyWriter& w, std::string_view text, int code);

}  // namespace pier::http
