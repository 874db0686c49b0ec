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
  SendStep step = startSend(messageType, payload);
  if (step.rest.valid()) co_return co_await std::move(step.rest);
  co_return step.outcome;
}

WsConnection::SendStep WsConnection::startSend(int messageType, std::span<const char> payload) {
  if (!isAcceptedWriteType(messageType)) return {badWriteTypeError(), {}};
  if (writeFailure_) return {writeFailure_, {}};
  if (isControlFrame(messageType) && payload.size() > maxControlPayload) return {invalidControlFrameError(), {}};
  // A free lock is taken at once, with nothing to await.
  asio::awaitable<bool> wait = outputLock_.acquire(net::Clock::time_point{});
  if (wait.valid()) return {{}, sendAfterLock(std::move(wait), messageType, payload)};
  return sendHoldingLock(messageType, payload);
}

asio::awaitable<net::Error> WsConnection::sendAfterLock(asio::awaitable<bool> wait, int messageType,
                                                        std::span<const char> payload) {
  const bool acquired = co_await std::move(wait);
  // Nothing of this send is in the buffer: a lent one is the holder's.
  if (!acquired) co_return writeTimeoutError();
  SendStep step = sendHoldingLock(messageType, payload);
  if (step.rest.valid()) co_return co_await std::move(step.rest);
  co_return step.outcome;
}

WsConnection::SendStep WsConnection::sendHoldingLock(int messageType, std::span<const char> payload) {
  // The frame is built in the output buffer only now that the output is
  // this send's: until then another send's frame may still be going out of
  // it. The header goes at the end of headerRoom, right in front of the
  // copied payload, so that header and payload leave together.
  char* buffer = outputBuffer().data();
  std::size_t copied = std::min(payload.size(), outputBufferSize_ - headerRoom);
  if (copied > 0) std::memcpy(buffer + headerRoom, payload.data(), copied);  // an empty payload may have no memory
  std::size_t headerSize = serverFrameHeaderSize(payload.size());
  char* frameStart = buffer + headerRoom - headerSize;
  writeServerFrameHeader(messageType, payload.size(), frameStart);

  // The rest of a long payload goes straight from the caller's bytes in the
  // same gathered write.
  MessageFrame frame{{
                         asio::const_buffer(frameStart, headerSize + copied),
                         asio::const_buffer(payload.data() + copied, payload.size() - copied),
                     },
                     copied < payload.size() ? 2u : 1u};

  // The frame's plain step, and only when the socket is full (or the turn
  // is up) the wait, in the rest. A lent buffer goes back to the pool when
  // this send ends, however it ends.
  net::TcpConnection::WriteAttempt attempt = startFrame(messageType, dataWriteDeadline, frame.bytes());
  if (attempt.awaits()) return {{}, finishMessage(messageType, frame, attempt)};
  returnOutputBuffer();
  return {attempt.error, {}};
}

asio::awaitable<net::Error> WsConnection::finishMessage(int messageType, MessageFrame frame,
                                                        net::TcpConnection::WriteAttempt attempt) {
  struct GiveBack {
    WsConnection& conn;
    ~GiveBack() { conn.returnOutputBuffer(); }
  } giveBack{*this};
  co_return co_await finishFrame(messageType, frame.bytes(), attempt);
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
