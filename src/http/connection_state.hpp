#pragma once
// What the connection service keeps for one TCP connection: the connection
// and its reader (a 4096-byte read buffer whose block is lent while there is
// reading to do) for its whole life, and while a request is served a
// workspace with the 4096-byte write buffer, the reply body buffer and the
// reused Request.

#include <memory>
#include <string>
#include <string_view>

#include "http/output_queue.hpp"
#include "http/reply_serializer.hpp"
#include "http/request.hpp"
#include "http/request_body.hpp"
#include "http/request_parser.hpp"
#include "http/take_over.hpp"
#include "net/block_pool.hpp"
#include "net/buffered_reader.hpp"
#include "net/recycled.hpp"
#include "net/tcp_connection.hpp"

namespace pier::http {

constexpr std::size_t readBufferSize = 4096;
constexpr std::size_t writeBufferSize = 4096;

// What one request needs while it is read and answered. An idle connection
// holds none of it: each loop keeps a pool, and a connection takes a
// workspace when a request begins and gives it back when the reply is done.
// Reused workspaces keep their strings' capacity, so serving allocates nothing.
struct Workspace {
  Request request;
  RequestHeadParser parser;
  RequestBodyStream body;
  HeaderFields replyHeader;           // the reply's fields
  HeaderFields scratchHeader;         // where changes after the status go
  net::Block outputBuffer;            // the write buffer (writeBufferSize)
  OutputQueue output;                 // what is queued in it and beside it
  std::unique_ptr<char[]> replyBody;  // the head room, then the reply body buffer
  // The reply's status line and fields as they go on the wire. The head is
  // sent straight from here while the write waits, so it must be this
  // connection's own: another connection of the same loop runs meanwhile.
  std::string replyHeadText;
  std::string overflow;  // a request head larger than the read buffer
};

class ConnectionState : public net::Recycled<ConnectionState> {
 public:
  explicit ConnectionState(std::unique_ptr<net::TcpConnection> connection);
  ~ConnectionState();
  ConnectionState(const ConnectionState&) = delete;
  ConnectionState& operator=(const ConnectionState&) = delete;

  net::TcpConnection& connection() { return *connection_; }
  net::BufferedReader& reader() { return *reader_; }

  // Takes a workspace from this loop's pool for the next request, and gives it back.
  void acquireWorkspace();
  void releaseWorkspace();

  Request& request() { return work_->request; }
  RequestHeadParser& parser() { return work_->parser; }
  RequestBodyStream& body() { return work_->body; }
  HeaderFields& replyHeader() { return work_->replyHeader; }
  HeaderFields& scratchHeader() { return work_->scratchHeader; }
  char* replyBody() { return work_->replyBody.get() + replyHeadRoom; }
  std::string& overflow() { return work_->overflow; }
  std::string& replyHeadText() { return work_->replyHeadText; }

  // What the connection sends, in order; flushOutput sends it.
  OutputQueue& output() { return work_->output; }
  // The one way out to the socket: the queued bytes in one gathered write
  // (tried at once, awaited only when the socket is full), then the queued
  // file range with sendfile. The first failed write is kept, and later
  // output is dropped.
  asio::awaitable<net::Error> flushOutput();
  // The same flush in its two steps, for a caller that must not pay a frame
  // when the socket takes everything at once: startFlush writes what it can
  // by a plain call, and only when the result awaits() does completeFlush
  // wait for the rest. The queued pieces stay untouched until it has.
  struct PendingFlush {
    net::TcpConnection::WriteAttempt attempt;  // awaits(): the pieces' rest, or giving way
    FileRange file;                            // count 0: no file range to send
    bool awaits() const { return attempt.awaits() || file.count != 0; }
  };
  PendingFlush startFlush();
  asio::awaitable<void> completeFlush(PendingFlush pending);
  // What the last flush sent of its file range, and what cut it short (the
  // file or the peer); a failed file range does not count as failed output.
  std::pair<std::int64_t, net::Error> lastFileSent() const { return {fileSent_, fileError_}; }
  bool outputFailed() const { return static_cast<bool>(writeError_); }
  const net::Error& writeError() const { return writeError_; }

  // The interim reply to "Expect: 100-continue", before anything of the reply.
  asio::awaitable<net::Error> writeContinue();

  // Hands the connection and both buffers to a new owner; bytes that have
  // already reached the socket count as received and go with the reader.
  ConnectionTakeOver takeOver();
  bool released() const { return connection_ == nullptr; }

 private:
  std::unique_ptr<net::TcpConnection> connection_;
  std::unique_ptr<net::BufferedReader> reader_;
  std::unique_ptr<Workspace> work_;
  // After the queued pieces went (or failed): the file range's part.
  PendingFlush takeQueuedFile();

  net::Error writeError_;
  std::int64_t fileSent_ = 0;
  net::Error fileError_;
};

}  // namespace pier::http
