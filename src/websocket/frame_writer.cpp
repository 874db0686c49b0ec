// The write side: data messages as single unmasked frames, control frames
// with their own small buffer and a bounded wait, and the first failure kept
// for good.

#include <array>
#include <chrono>
#include <cstring>

#include "websocket/connection.hpp"
#include "websocket/errors.hpp"

namespace pier::websocket {

namespace {

bool isAcceptedWriteType(int type) { return type == textMessage || type == binaryMessage || isControlFrame(type); }

}  // namespace

void WsConnection::recordWriteFailure(const net::Error& error) {
  if (!writeFailure_) writeFailure_ = error;
}

void WsConnection::noteFrameEnd(int frameType, const net::Error& error) {
  // After a close frame nothing more may be written.
  if (error) {
    recordWriteFailure(error);
  } else if (frameType == closeMessage) {
    recordWriteFailure(closeSentError());
  }
}

net::TcpConnection::WriteAttempt WsConnection::startFrame(int frameType, net::Clock::time_point deadline,
                                                          std::span<const asio::const_buffer> bytes) {
  net::TcpConnection::WriteAttempt attempt;
  if (writeFailure_) {
    attempt.error = writeFailure_;
  } else if (net::Error error = tcpConnection_->setWriteDeadline(deadline)) {
    attempt.error = std::move(error);
  } else {
    attempt = tcpConnection_->writeNow(bytes);
    if (attempt.awaits()) return attempt;  // finishFrame gives the lock back
  }
  outputLock_.release();
  noteFrameEnd(frameType, attempt.error);
  return attempt;
}

asio::awaitable<net::Error> WsConnection::finishFrame(int frameType, std::span<const asio::const_buffer> bytes,
                                                      net::TcpConnection::WriteAttempt attempt) {
  OutputLockHold hold(outputLock_);
  net::Error error = co_await tcpConnection_->completeWrite(bytes, attempt);
  noteFrameEnd(frameType, error);
  co_return error;
}

asio::awaitable<net::Error> WsConnection::writeFrame(int frameType, net::Clock::time_point deadline,
                                                     std::span<const asio::const_buffer> bytes) {
  net::TcpConnection::WriteAttempt attempt = startFrame(frameType, deadline, bytes);
  if (attempt.awaits()) co_return co_await finishFrame(frameType, bytes, attempt);
  co_return attempt.error;
}

asio::awaitable<net::Error> WsConnection::SendMessage(int messageType, std::span<const char> payload) {
  if (!isAcceptedWriteType(messageType)) co_return badWriteTypeError();
  if (writeFailure_) co_return writeFailure_;
  if (isControlFrame(messageType) && payload.size() > maxControlPayload) co_return invalidControlFrameError();

  // A free lock is taken at once, with nothing to await. (Awaited in a
  // statement of its own: g++ 12 mishandles temporaries of a co_await
  // inside a condition.)
  if (asio::awaitable<bool> wait = outputLock_.acquire(net::Clock::time_point{}); wait.valid()) {
    const bool acquired = co_await std::move(wait);
    // Nothing of this send is in the buffer: a lent one is the holder's.
    if (!acquired) co_return writeTimeoutError();
  }

  // The frame is built in the output buffer only now that the output is
  // this send's: until then another send's frame may still be going out of
  // it. The header goes at the end of headerRoom, right in front of the
  // copied payload, so that header and payload leave together. A lent
  // buffer goes back to the pool when this send ends, however it ends.
  char* buffer = outputBuffer().data();
  struct GiveBack {
    WsConnection& conn;
    ~GiveBack() { conn.returnOutputBuffer(); }
  } giveBack{*this};
  std::size_t copied = std::min(payload.size(), outputBufferSize_ - headerRoom);
  if (copied > 0) std::memcpy(buffer + headerRoom, payload.data(), copied);  // an empty payload may have no memory
  std::size_t headerSize = serverFrameHeaderSize(payload.size());
  char* frameStart = buffer + headerRoom - headerSize;
  writeServerFrameHeader(messageType, payload.size(), frameStart);

  // The rest of a long payload goes straight from the caller's bytes in the
  // same gathered write.
  const asio::const_buffer parts[] = {
      asio::const_buffer(frameStart, headerSize + copied),
      asio::const_buffer(payload.data() + copied, payload.size() - copied),
  };
  std::size_t partCount = copied < payload.size() ? 2 : 1;

  // The frame's plain step, and only when the socket is full (or the turn
  // is up) the wait in a frame of its own.
  const std::span<const asio::const_buffer> frame(parts, partCount);
  net::TcpConnection::WriteAttempt attempt = startFrame(messageType, dataWriteDeadline, frame);
  if (attempt.awaits()) co_return co_await finishFrame(messageType, frame, attempt);
  co_return attempt.error;
}

asio::awaitable<net::Error> WsConnection::SendControl(int frameType, std::span<const char> payload,
                                                      net::Clock::time_point deadline) {
  if (!isControlFrame(frameType)) co_return badWriteTypeError();
  if (payload.size() > maxControlPayload) co_return invalidControlFrameError();

  // Its own buffer: a control frame may have to go out while outputBuffer
  // holds half of a data message.
  std::array<char, 2 + maxControlPayload> frame;
  frame[0] = static_cast<char>(0x80 | frameType);
  frame[1] = static_cast<char>(payload.size());  // never masked from the server side
  if (!payload.empty()) std::memcpy(frame.data() + 2, payload.data(), payload.size());

  if (deadline != net::Clock::time_point{} && net::Clock::now() >= deadline) co_return writeTimeoutError();
  if (asio::awaitable<bool> wait = outputLock_.acquire(deadline); wait.valid()) {
    const bool acquired = co_await std::move(wait);
    if (!acquired) co_return writeTimeoutError();
  }

  const asio::const_buffer whole(frame.data(), 2 + payload.size());
  co_return co_await writeFrame(frameType, deadline, std::span(&whole, 1));
}

}  // namespace pier::websocket
