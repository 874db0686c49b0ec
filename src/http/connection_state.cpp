#include "http/connection_state.hpp"

#include <array>
#include <cstring>

#include "net/thread_spares.hpp"

namespace pier::http {

namespace {

// At most 256 spare workspaces per loop thread.
using SpareWorkspaces = net::ThreadSpares<std::unique_ptr<Workspace>, 256>;

}  // namespace

ConnectionState::ConnectionState(std::unique_ptr<net::TcpConnection> connection)
    : connection_(std::move(connection)),
      reader_(std::make_unique<net::BufferedReader>(readBufferSize, connection_.get())) {}

ConnectionState::~ConnectionState() {
  if (work_) releaseWorkspace();
}

void ConnectionState::acquireWorkspace() {
  if (work_) return;
  work_ = SpareWorkspaces::take();
  if (!work_) work_ = std::make_unique<Workspace>();
  if (!work_->output) work_->output = net::takeBlock(writeBufferSize);
  if (!work_->replyBody) work_->replyBody.reset(new char[replyBodyBufferSize]);
  work_->outputFill = 0;
  work_->request.body = &work_->body;
  if (connection_) work_->request.remoteAddress = connection_->remoteAddress();
}

void ConnectionState::releaseWorkspace() {
  work_->overflow.clear();
  if (work_->overflow.capacity() > 65536) std::string().swap(work_->overflow);
  if (work_->replyHeadText.capacity() > 65536) std::string().swap(work_->replyHeadText);
  SpareWorkspaces::keep(std::move(work_));
}

bool ConnectionState::outputHasRoom(std::size_t count) const {
  return !writeError_ && count <= writeBufferSize - work_->outputFill;
}

bool ConnectionState::bufferOutput(std::string_view bytes) {
  if (!outputHasRoom(bytes.size())) return false;
  std::memcpy(work_->output.get() + work_->outputFill, bytes.data(), bytes.size());
  work_->outputFill += bytes.size();
  return true;
}

asio::awaitable<net::Error> ConnectionState::writeOutput(std::string_view bytes) {
  if (writeError_) co_return writeError_;
  if (bufferOutput(bytes)) co_return net::Error();
  std::size_t& fill = work_->outputFill;
  std::array<asio::const_buffer, 2> both{asio::buffer(work_->output.get(), fill), asio::buffer(bytes)};
  fill = 0;
  writeError_ = co_await connection_->write(std::span<const asio::const_buffer>(both));
  co_return writeError_;
}

asio::awaitable<net::Error> ConnectionState::flushOutput() {
  if (writeError_ || work_->outputFill == 0) co_return writeError_;
  // The piece lives in this frame for as long as the write is awaited.
  const asio::const_buffer piece = asio::buffer(work_->output.get(), work_->outputFill);
  work_->outputFill = 0;
  writeError_ = co_await connection_->write(std::span<const asio::const_buffer>(&piece, 1));
  co_return writeError_;
}

asio::awaitable<std::pair<std::int64_t, net::Error>> ConnectionState::sendFile(int fileDescriptor, std::int64_t offset,
                                                                               std::int64_t count) {
  return connection_->sendFile(fileDescriptor, offset, count);
}

asio::awaitable<net::Error> ConnectionState::writeContinue() {
  // A literal: read-only bytes that live as long as the process, so the
  // pending write may point at them.
  static constexpr std::string_view continueReply = "HTTP/1.1 100 Continue\r\n\r\n";
  co_return co_await connection_->write(asio::buffer(continueReply));
}

ConnectionTakeOver ConnectionState::takeOver() {
  connection_->clearDeadlines();
  reader_->fillAvailable();
  ConnectionTakeOver takeOver;
  takeOver.connection = std::move(connection_);
  takeOver.reader = std::move(reader_);
  takeOver.writeBuffer = std::move(work_->output);
  takeOver.writeBufferSize = writeBufferSize;
  return takeOver;
}

}  // namespace pier::http
