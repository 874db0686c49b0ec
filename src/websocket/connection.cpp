/*
 * Sets up a connection's two buffers, lends and takes back the output buffer around sends, and
 * supplies the default answers to control frames. The constructor adopts handed-over buffers or
 * makes its own, and ties the reader to the TCP connection. The default handlers answer through
 * SendControl, which builds its frame elsewhere, so they leave the output buffer alone.
 */
#include "websocket/connection.hpp"

#include <algorithm>

#include "websocket/close_status.hpp"
#include "websocket/errors.hpp"

namespace pier::websocket {

namespace {

std::size_t readBufferCapacity(int requested) {
  if (requested <= 0) return WsConnection::defaultBufferSize;
  return std::max(static_cast<std::size_t>(requested), WsConnection::minimumReadBufferSize);
}

std::size_t writeBufferCapacity(int requested) {
  // The request counts payload only: 1000 gives a buffer of 1000 + 14 bytes, the header going in
  // front.
  std::size_t payloadRoom = requested <= 0 ? WsConnection::defaultBufferSize : static_cast<std::size_t>(requested);
  return payloadRoom + WsConnection::headerRoom;
}

// Nothing further is sent after a close, and a network failure on a pong
// shows up again on the next data write; neither should end the reading.
bool isIgnoredPongFailure(const net::Error& error) { return error.is(WsError::closeSent) || error.isNetwork(); }

}  // namespace

// tcpConnection must not be null: outputLock_ takes its executor through the member, which is
// declared first and so already set.
WsConnection::WsConnection(std::unique_ptr<net::TcpConnection> tcpConnection, bool serverSide, int readBufferSize,
                           int writeBufferSize, std::unique_ptr<net::BufferedReader> inputBuffer,
                           std::unique_ptr<char[]> outputBuffer, std::size_t outputBufferSize)
    : tcpConnection_(std::move(tcpConnection)),
      serverSide_(serverSide),
      inputBuffer_(std::move(inputBuffer)),
      outputBuffer_(std::move(outputBuffer)),
      outputBufferSize_(outputBufferSize),
      outputLock_(tcpConnection_->executor()) {
  if (inputBuffer_) {
    inputBuffer_->setSource(tcpConnection_.get());
  } else {
    inputBuffer_ = std::make_unique<net::BufferedReader>(readBufferCapacity(readBufferSize), tcpConnection_.get());
  }
  // A buffer too small for the largest frame header is replaced, not grown.
  if (!outputBuffer_ || outputBufferSize_ < headerRoom) {
    outputBufferSize_ = writeBufferCapacity(writeBufferSize);
    outputBuffer_ = net::takeBlock(outputBufferSize_);
  }
}

std::span<char> WsConnection::outputBuffer() {
  if (!outputBuffer_) outputBuffer_ = net::takeBlock(outputBufferSize_);
  return {outputBuffer_.get(), outputBufferSize_};
}

// Spans from outputBuffer() must not be used after this. The size is kept, so the next loan is as
// large.
void WsConnection::returnOutputBuffer() {
  if (outputBufferSize_ == net::pooledBlockSize) net::giveBackBlock(std::move(outputBuffer_), outputBufferSize_);
}

net::Error WsConnection::CloseConnection() { return tcpConnection_->close(); }

asio::awaitable<net::Error> WsConnection::defaultPingHandler(WsConnection& conn, std::span<const char> payload) {
  // The pong waits at most one second for the output lock.
  net::Error error = co_await conn.SendControl(pongMessage, payload, net::Clock::now() + std::chrono::seconds(1));
  if (error && !isIgnoredPongFailure(error)) co_return error;
  co_return net::Error();
}

asio::awaitable<net::Error> WsConnection::defaultPongHandler(WsConnection&, std::span<const char>) {
  co_return net::Error();
}

asio::awaitable<net::Error> WsConnection::defaultCloseHandler(WsConnection& conn, int statusCode, std::string_view) {
  // The payload lives in this coroutine's frame until the send ends, so the send is awaited here.
  // 1000 becomes the bytes 0x03 0xE8; 1005 gives an empty payload.
  std::string payload = closePayload(statusCode, "");
  co_return co_await conn.SendControl(closeMessage, payload, net::Clock::now() + std::chrono::seconds(1));
}

}  // namespace pier::websocket
