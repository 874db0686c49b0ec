/*
 * Lends a connection its per-request workspace and sends its queued output. Workspaces move
 * between a spare list and the connection, so acquireWorkspace must run before anything that uses
 * work_. A flush goes through startFlush, then completeFlush when something must be awaited;
 * takeQueuedFile empties the queue once the pieces are done. A write error stays in writeError_
 * and makes later flushes drop what is queued.
 */
#include "http/connection_state.hpp"

#include <tuple>

#include "net/thread_spares.hpp"

namespace pier::http {

namespace {

// At most 256 spare workspaces per loop thread.
using SpareWorkspaces = net::ThreadSpares<std::unique_ptr<Workspace>, 256>;

}  // namespace

// The argument is already moved from when reader_ is built, so the pointer comes from connection_,
// which is declared first and so initialised first.
ConnectionState::ConnectionState(std::unique_ptr<net::TcpConnection> connection)
    : connection_(std::move(connection)),
      reader_(std::make_unique<net::BufferedReader>(readBufferSize, connection_.get())) {}

// serveConnection can return while it still holds a workspace; this gives it back.
ConnectionState::~ConnectionState() {
  if (work_) releaseWorkspace();
}

void ConnectionState::acquireWorkspace() {
  if (work_) return;
  work_ = SpareWorkspaces::take();
  if (!work_) work_ = std::make_unique<Workspace>();
  // A spare can lack its write buffer, because takeOver moves it out.
  if (!work_->outputBuffer) work_->outputBuffer = net::takeBlock(writeBufferSize);
  if (!work_->replyBody) work_->replyBody.reset(new char[replyHeadRoom + replyBodyBufferSize]);
  work_->output.attach(work_->outputBuffer.get(), writeBufferSize);
  work_->request.body = &work_->body;
  work_->request.peer = connection_ ? &connection_->peer() : nullptr;
}

void ConnectionState::releaseWorkspace() {
  work_->overflow.clear();
  // clear() keeps the capacity; the swap is what frees an unusually large one.
  if (work_->overflow.capacity() > 65536) std::string().swap(work_->overflow);
  if (work_->replyHeadText.capacity() > 65536) std::string().swap(work_->replyHeadText);
  SpareWorkspaces::keep(std::move(work_));
}

asio::awaitable<net::Error> ConnectionState::flushOutput() {
  PendingFlush pending = startFlush();
  if (pending.awaits()) co_await completeFlush(pending);
  co_return writeError_;
}

ConnectionState::PendingFlush ConnectionState::startFlush() {
  OutputQueue& queue = work_->output;
  if (writeError_) {
    queue.clear();
    return {};
  }
  // The pieces stay in the workspace, untouched, for as long as the write is awaited.
  if (!queue.pieces().empty()) {
    net::TcpConnection::WriteAttempt attempt = connection_->writeNow(queue.pieces());
    // The queue stays uncleared here, because completeFlush still needs its pieces.
    if (attempt.awaits()) return {std::move(attempt), {}};
    writeError_ = std::move(attempt.error);
  }
  return takeQueuedFile();
}

ConnectionState::PendingFlush ConnectionState::takeQueuedFile() {
  OutputQueue& queue = work_->output;
  const FileRange file = queue.file();
  queue.clear();
  if (file.count == 0) return {};
  // After a failed write the file is not tried: lastFileSent then reports 0 bytes and the same
  // error.
  if (writeError_) {
    fileSent_ = 0;
    fileError_ = writeError_;
    return {};
  }
  return {{}, file};
}

asio::awaitable<void> ConnectionState::completeFlush(PendingFlush pending) {
  if (pending.attempt.awaits()) {
    writeError_ = co_await connection_->completeWrite(work_->output.pieces(), std::move(pending.attempt));
    // The file range follows only now; if the pieces failed, its count is 0 and sendFile is
    // skipped.
    pending = takeQueuedFile();
  }
  if (pending.file.count == 0) co_return;
  const FileRange file = pending.file;
  std::tie(fileSent_, fileError_) = co_await connection_->sendFile(file.descriptor, file.offset, file.count);
}

asio::awaitable<net::Error> ConnectionState::writeContinue() {
  // A literal: read-only bytes that live as long as the process, so the
  // pending write may point at them. Nothing of the reply is queued yet.
  static constexpr std::string_view continueReply = "HTTP/1.1 100 Continue\r\n\r\n";
  work_->output.refer(continueReply);
  co_return co_await flushOutput();
}

ConnectionTakeOver ConnectionState::takeOver() {
  connection_->clearDeadlines();
  reader_->fillAvailable();
  ConnectionTakeOver takeOver;
  takeOver.connection = std::move(connection_);
  takeOver.reader = std::move(reader_);
  takeOver.writeBuffer = std::move(work_->outputBuffer);
  takeOver.writeBufferSize = writeBufferSize;
  return takeOver;
}

}  // namespace pier::http
