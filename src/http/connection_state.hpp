#pragma once
// What the connection service keeps for one TCP connection: the connection
// and its reader (a 4096-byte read buffer whose block is lent while there is
// reading to do) for its whole life, and while a request is served a
// workspace with the 4096-byte write buffer, the reply body buffer and the
// reused Request.

#include <memory>
#include <string>
#include <string_view>

#include "http/request.hpp"
#include "http/request_body.hpp"
#include "http/request_parser.hpp"
#include "http/take_over.hpp"
#include "net/block_pool.hpp"
#include "net/buffered_reader.hpp"
#include "net/tcp_connection.hpp"

namespace pier::http {

constexpr std::size_t readBufferSize = 4096;
constexpr std::size_t writeBufferSize = 4096;
constexpr std::size_t replyBodyBufferSize = 2048;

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
  net::Block output;                  // the write buffer (writeBufferSize)
  std::unique_ptr<char[]> replyBody;  // the reply body buffer (replyBodyBufferSize)
  std::size_t outputFill = 0;
  // The reply's status line and fields as they go on the wire. A head larger
  // than the write buffer's free room is sent straight from here while the
  // write waits, so it must be this connection's own: another connection of
  // the same loop runs in the meantime.
  std::string replyHeadText;
  std::string overflow;  // a request head larger than the read buffer
};

class ConnectionState {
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
  char* replyBody() { return work_->replyBody.get(); }
  std::string& overflow() { return work_->overflow; }
  std::string& replyHeadText() { return work_->replyHeadText; }

  // The write buffer: bytes wait here until flushOutput, or go out together
  // with it in one gathered write when they do not fit.
  asio::awaitable<net::Error> writeOutput(std::string_view bytes);
  asio::awaitable<net::Error> flushOutput();
  // The common case of writeOutput without a coroutine: copies the bytes
  // into the write buffer when they fit and no write has failed; false, with
  // nothing copied, when writeOutput must be awaited instead.
  bool bufferOutput(std::string_view bytes);
  // Whether bufferOutput would take that many bytes.
  bool outputHasRoom(std::size_t count) const;
  bool outputFailed() const { return static_cast<bool>(writeError_); }
  const net::Error& writeError() const { return writeError_; }

  // count bytes of an open file from offset, straight from the file to the
  // socket; the write buffer must have been flushed.
  asio::awaitable<std::pair<std::int64_t, net::Error>> sendFile(int fileDescriptor, std::int64_t offset,
                                                                std::int64_t count);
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
  net::Error writeError_;
};

}  // namespace pier::http
