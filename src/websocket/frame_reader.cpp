// The read side: frame headers checked in their fixed order, masks removed,
// fragments joined, control frames answered on the spot, and the first
// failure kept for good.

#include <chrono>
#include <cstring>
#include <limits>

#include "http/utf8.hpp"
#include "websocket/close_status.hpp"
#include "websocket/connection.hpp"
#include "websocket/errors.hpp"

namespace pier::websocket {

namespace {

constexpr auto controlReplyTime = std::chrono::seconds(1);

// The end of the stream before a close frame is an abnormal closure; any
// other read failure is passed on as the socket reported it.
net::Error streamFailure(const net::Error& error) {
  if (!error || error.isEndOfStream()) return unexpectedEofError();
  return error;
}

}  // namespace

asio::awaitable<std::pair<int, net::Error>> WsConnection::ReceiveMessage(MessageBuffer& message) {
  message.clear();
  if (readFailure_) co_return std::pair{0, readFailure_};
  messageLengthSoFar_ = 0;
  if (inputBuffer_->empty()) co_await tcpConnection_->giveWayBeforeRead();

  int messageType = 0;
  for (;;) {
    auto [opcode, error] = co_await readFrameHeader();
    if (!error && isDataFrame(opcode)) {
      // The first frame names the type; continuations carry opcode 0.
      if (messageType == 0) messageType = opcode;
      error = co_await readPayload(message);
      if (!error && lastFrameFinal_) co_return std::pair{messageType, net::Error()};
    }
    if (error) {
      readFailure_ = error;
      co_return std::pair{0, error};
    }
  }
}

bool WsConnection::isBuffered(std::size_t count) const { return inputBuffer_->size() >= count; }

asio::awaitable<net::Error> WsConnection::readWhole(std::size_t count) {
  if (net::Error error = co_await inputBuffer_->ensure(count)) co_return streamFailure(error);
  co_return net::Error();
}

asio::awaitable<std::pair<int, net::Error>> WsConnection::readFrameHeader() {
  // Between frames a connection may wait for hours; it does so holding no
  // block of the pool.
  if (!isBuffered(1)) {
    if (net::Error error = co_await inputBuffer_->waitForInput()) co_return std::pair{0, streamFailure(error)};
  }
  // Mostly the whole header came with the read above: the buffered bytes
  // are checked here, and readWhole, a coroutine, is awaited only when some
  // are missing.
  if (!isBuffered(2)) {
    if (net::Error error = co_await readWhole(2)) co_return std::pair{0, error};
  }
  std::span<char> bytes = inputBuffer_->buffered();
  FrameStart start = FrameStart::parse(static_cast<std::uint8_t>(bytes[0]), static_cast<std::uint8_t>(bytes[1]));
  inputBuffer_->consume(2);
  frameBytesLeft_ = start.shortLength;

  std::string problems = frameHeaderProblems(start, serverSide_, lastFrameFinal_);
  if (!problems.empty()) co_return std::pair{0, co_await failProtocol(problems)};

  if (std::size_t extended = extendedLengthSize(start.shortLength)) {
    if (!isBuffered(extended)) {
      if (net::Error error = co_await readWhole(extended)) co_return std::pair{0, error};
    }
    std::uint64_t length = decodeExtendedLength(inputBuffer_->buffered().first(extended));
    inputBuffer_->consume(extended);
    if (length > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      co_return std::pair{0, readLimitError()};
    }
    frameBytesLeft_ = static_cast<std::int64_t>(length);
  }

  if (start.masked) {
    if (!isBuffered(frameMaskKey_.size())) {
      if (net::Error error = co_await readWhole(frameMaskKey_.size())) co_return std::pair{0, error};
    }
    std::memcpy(frameMaskKey_.data(), inputBuffer_->buffered().data(), frameMaskKey_.size());
    inputBuffer_->consume(frameMaskKey_.size());
    maskKeyOffset_ = 0;
  }

  if (isDataFrame(start.opcode)) {
    if (frameBytesLeft_ > std::numeric_limits<std::int64_t>::max() - messageLengthSoFar_) {
      co_return std::pair{0, readLimitError()};
    }
    messageLengthSoFar_ += frameBytesLeft_;
    if (maxMessageSize > 0 && messageLengthSoFar_ > maxMessageSize) co_return std::pair{0, co_await failTooBig()};
    // The payload stays in the stream for readPayload.
    co_return std::pair{start.opcode, net::Error()};
  }

  // A control payload (at most 125 bytes) is examined in place.
  auto length = static_cast<std::size_t>(frameBytesLeft_);
  if (net::Error error = co_await readWhole(length)) co_return std::pair{0, error};
  frameBytesLeft_ = 0;
  std::span<char> payload = inputBuffer_->buffered().first(length);
  if (start.masked) unmask(payload, frameMaskKey_, 0);
  net::Error error = co_await handleControlFrame(start.opcode, payload);
  inputBuffer_->consume(length);
  co_return std::pair{start.opcode, error};
}

asio::awaitable<net::Error> WsConnection::readPayload(MessageBuffer& message) {
  while (frameBytesLeft_ > 0) {
    // A final frame ends the message; otherwise only the limit bounds what
    // further fragments may add.
    auto wanted = static_cast<std::size_t>(frameBytesLeft_);
    std::size_t atMost = wanted;
    if (!lastFrameFinal_) {
      atMost = maxMessageSize > 0 ? static_cast<std::size_t>(maxMessageSize) - message.size()
                                  : std::numeric_limits<std::size_t>::max();
    }
    // Buffered bytes first; once the buffer is empty, large remainders go
    // straight from the socket into the message.
    std::span<char> room = message.prepare(wanted, atMost);
    if (room.empty()) co_return co_await failTooBig();  // out of memory: as if over the limit
    auto [count, error] = co_await inputBuffer_->read(asio::buffer(room.data(), room.size()));
    if (count == 0) co_return streamFailure(error);
    if (serverSide_) maskKeyOffset_ = unmask(room.first(count), frameMaskKey_, maskKeyOffset_);
    message.commit(count);
    frameBytesLeft_ -= static_cast<std::int64_t>(count);
  }
  co_return net::Error();
}

asio::awaitable<net::Error> WsConnection::handleControlFrame(int opcode, std::span<char> payload) {
  if (opcode == closeMessage) co_return co_await handleReceivedClose(payload);
  // (The handler is awaited in a statement of its own: g++ 12 mishandles
  // temporaries of a co_await inside a conditional expression.)
  PayloadHandler& handler = opcode == pingMessage ? onPing : onPong;
  net::Error error;
  if (handler) error = co_await handler(*this, payload);
  co_return error;
}

asio::awaitable<net::Error> WsConnection::handleReceivedClose(std::span<const char> payload) {
  int statusCode = closeNoStatus;
  std::string_view reason;
  // A 1-byte payload cannot hold a code; it is read as no code at all.
  if (payload.size() >= 2) {
    statusCode = (static_cast<std::uint8_t>(payload[0]) << 8) | static_cast<std::uint8_t>(payload[1]);
    if (!isAcceptedCloseCode(statusCode))
      co_return co_await failProtocol("bad close code " + std::to_string(statusCode));
    reason = std::string_view(payload.data() + 2, payload.size() - 2);
    if (!http::isValidUtf8(reason)) co_return co_await failProtocol("invalid utf8 payload in close frame");
  }
  if (onClose) {
    if (net::Error error = co_await onClose(*this, statusCode, reason)) co_return error;
  }
  co_return CloseStatusError{statusCode, std::string(reason)}.toError();
}

asio::awaitable<net::Error> WsConnection::failProtocol(std::string_view reason) {
  std::string payload = closePayload(closeProtocolError, reason);
  if (payload.size() > maxControlPayload) payload.resize(maxControlPayload);
  if (net::Error error = co_await SendControl(closeMessage, payload, net::Clock::now() + controlReplyTime)) {
    co_return error;
  }
  co_return net::Error::other("websocket: " + std::string(reason));
}

asio::awaitable<net::Error> WsConnection::failTooBig() {
  static const std::string payload = closePayload(closeMessageTooBig, "");
  if (net::Error error = co_await SendControl(closeMessage, payload, net::Clock::now() + controlReplyTime)) {
    co_return error;
  }
  co_return readLimitError();
}

}  // namespace pier::websocket
