// The read side: the bytes of each frame header read until the parser has
// what it needs (frame_header.hpp decides, this file only reads and acts),
// masks removed, fragments joined, control frames answered on the spot, and
// the first failure kept for good.

#include <chrono>
#include <limits>
#include <optional>
#include <tuple>

#include "websocket/close_status.hpp"
#include "websocket/connection.hpp"
#include "websocket/errors.hpp"
#include "websocket/received_close.hpp"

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
  if (givesWayBeforeReceive()) co_await tcpConnection_->passTurnBeforeRead();
  ReceiveStep step = startReceive(message);
  if (step.rest.valid()) co_return co_await std::move(step.rest);
  co_return step.outcome;
}

WsConnection::ReceiveStep WsConnection::startReceive(MessageBuffer& message) {
  message.clear();
  if (readFailure_) return {{0, readFailure_}, {}};
  messageLengthSoFar_ = 0;
  // Between messages a connection may wait for hours; it does so holding
  // no block of the pool. The wait, when there is one, is the rest's.
  if (inputBuffer_->empty()) {
    net::TcpConnection::ReadStep read = inputBuffer_->startWaitForInput();
    if (read.wait.valid()) return {{}, receiveRest(message, std::move(read.wait))};
    if (read.outcome.second) {
      readFailure_ = streamFailure(read.outcome.second);
      return {{0, readFailure_}, {}};
    }
  }
  if (std::optional<int> messageType = takeBufferedMessage(message)) return {{*messageType, net::Error()}, {}};
  return {{}, receiveRest(message, {})};
}

asio::awaitable<std::pair<int, net::Error>> WsConnection::receiveRest(
    MessageBuffer& message, asio::awaitable<std::tuple<std::error_code, std::size_t>> pendingWait) {
  int messageType = 0;
  for (;;) {
    net::Error error;
    if (pendingWait.valid() || inputBuffer_->empty()) {
      // The reactor's read is awaited in this frame, not in one of its own.
      std::pair<std::size_t, net::Error> outcome;
      if (!pendingWait.valid()) {
        net::TcpConnection::ReadStep read = inputBuffer_->startWaitForInput();
        outcome = std::move(read.outcome);
        pendingWait = std::move(read.wait);
      }
      if (pendingWait.valid()) {
        const std::tuple<std::error_code, std::size_t> done = co_await std::move(pendingWait);
        outcome = inputBuffer_->finishWaitForInput(done);
      }
      if (outcome.second) error = streamFailure(outcome.second);
    }
    // Mostly the whole frame came with that read: a data frame's header
    // and payload are then taken by plain calls.
    int opcode = 0;
    if (!error) {
      if (std::optional<FrameHeader> header = bufferedDataFrameHeader()) {
        beginFrame(*header);
        opcode = header->opcode;
      } else {
        std::tie(opcode, error) = co_await readFrameHeader();
      }
    }
    if (!error && isDataFrame(opcode)) {
      // The first frame names the type; continuations carry opcode 0.
      if (messageType == 0) messageType = opcode;
      if (takeBufferedPayload(message) != PayloadStep::done) error = co_await readPayload(message);
      if (!error && lastFrameFinal_) co_return std::pair{messageType, net::Error()};
    }
    if (error) {
      readFailure_ = error;
      co_return std::pair{0, error};
    }
  }
}

bool WsConnection::givesWayBeforeReceive() {
  return !readFailure_ && inputBuffer_->empty() && tcpConnection_->givesWayBeforeRead();
}

FrameReadState WsConnection::frameReadState() const {
  return {serverSide_, lastFrameFinal_, messageLengthSoFar_, maxMessageSize};
}

std::optional<FrameHeader> WsConnection::bufferedDataFrameHeader() const {
  const HeaderParse parse = parseFrameHeader(inputBuffer_->buffered(), frameReadState());
  if (parse.status != HeaderParse::Status::complete || !isDataFrame(parse.header.opcode)) return std::nullopt;
  return parse.header;
}

std::optional<int> WsConnection::takeBufferedMessage(MessageBuffer& message) {
  // Only a message of one frame, buffered whole, for which there is room:
  // otherwise nothing is taken and the rest reads it frame by frame.
  const std::optional<FrameHeader> header = bufferedDataFrameHeader();
  // (The parser takes no continuation here, as no message is open.)
  if (!header || !header->fin) return std::nullopt;
  const auto length = static_cast<std::size_t>(header->payloadLength);
  if (inputBuffer_->size() - header->size < length) return std::nullopt;
  if (length > 0 && message.prepare(length, length).empty()) return std::nullopt;
  beginFrame(*header);
  takeBufferedPayload(message);  // whole, as it is all buffered and has room
  return header->opcode;
}

void WsConnection::beginFrame(const FrameHeader& header) {
  inputBuffer_->consume(header.size);
  frameBytesLeft_ = header.payloadLength;
  frameMaskKey_ = header.maskKey;
  maskKeyOffset_ = 0;
  if (isDataFrame(header.opcode)) {
    lastFrameFinal_ = header.fin;
    messageLengthSoFar_ += header.payloadLength;
  }
}

asio::awaitable<std::pair<int, net::Error>> WsConnection::readFrameHeader() {
  // The parser says how many more bytes it needs until the header is whole.
  FrameHeader header;
  for (;;) {
    HeaderParse parse = parseFrameHeader(inputBuffer_->buffered(), frameReadState());
    if (parse.status == HeaderParse::Status::complete) {
      header = parse.header;
      break;
    }
    if (parse.status == HeaderParse::Status::fault) co_return std::pair{0, co_await failWith(parse.fault)};
    if (net::Error error = co_await inputBuffer_->ensure(inputBuffer_->size() + parse.missing)) {
      co_return std::pair{0, streamFailure(error)};
    }
  }

  beginFrame(header);
  // A data frame's payload stays in the stream for readPayload.
  if (isDataFrame(header.opcode)) co_return std::pair{header.opcode, net::Error()};

  // A control payload (at most 125 bytes) is examined in place.
  auto length = static_cast<std::size_t>(header.payloadLength);
  if (inputBuffer_->size() < length) {
    if (net::Error error = co_await inputBuffer_->ensure(length)) co_return std::pair{0, streamFailure(error)};
  }
  frameBytesLeft_ = 0;
  std::span<char> payload = inputBuffer_->buffered().first(length);
  if (header.masked) unmask(payload, frameMaskKey_, 0);
  net::Error error = co_await handleControlFrame(header.opcode, payload);
  inputBuffer_->consume(length);
  co_return std::pair{header.opcode, error};
}

std::span<char> WsConnection::payloadRoom(MessageBuffer& message) {
  // A final frame ends the message; otherwise only the limit bounds what
  // further fragments may add.
  auto wanted = static_cast<std::size_t>(frameBytesLeft_);
  std::size_t atMost = wanted;
  if (!lastFrameFinal_) {
    atMost = maxMessageSize > 0 ? static_cast<std::size_t>(maxMessageSize) - message.size()
                                : std::numeric_limits<std::size_t>::max();
  }
  return message.prepare(wanted, atMost);
}

void WsConnection::acceptPayload(MessageBuffer& message, std::span<char> landed) {
  if (serverSide_) maskKeyOffset_ = unmask(landed, frameMaskKey_, maskKeyOffset_);
  message.commit(landed.size());
  frameBytesLeft_ -= static_cast<std::int64_t>(landed.size());
}

WsConnection::PayloadStep WsConnection::takeBufferedPayload(MessageBuffer& message) {
  while (frameBytesLeft_ > 0 && !inputBuffer_->empty()) {
    std::span<char> room = payloadRoom(message);
    if (room.empty()) return PayloadStep::noRoom;
    acceptPayload(message, room.first(inputBuffer_->take(room)));
  }
  return frameBytesLeft_ == 0 ? PayloadStep::done : PayloadStep::more;
}

asio::awaitable<net::Error> WsConnection::readPayload(MessageBuffer& message) {
  for (;;) {
    // Buffered bytes first; once the buffer is empty, large remainders go
    // straight from the socket into the message.
    std::span<char> room;
    const PayloadStep step = takeBufferedPayload(message);
    if (step == PayloadStep::done) co_return net::Error();
    if (step == PayloadStep::more) room = payloadRoom(message);
    if (room.empty()) {
      // Out of memory: as if over the limit. (Named, so that the fault
      // plainly outlives the send that failWith awaits.)
      FrameFault tooBig = FrameFault::tooBig();
      co_return co_await failWith(tooBig);
    }
    auto [count, error] = co_await inputBuffer_->read(asio::buffer(room.data(), room.size()));
    if (count == 0) co_return streamFailure(error);
    acceptPayload(message, room.first(count));
  }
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
  ReceivedClose close = parseClosePayload(payload);
  if (close.fault) co_return co_await failWith(*close.fault);
  if (onClose) {
    if (net::Error error = co_await onClose(*this, close.statusCode, close.reason)) co_return error;
  }
  co_return CloseStatusError{close.statusCode, std::string(close.reason)}.toError();
}

asio::awaitable<net::Error> WsConnection::failWith(const FrameFault& fault) {
  if (fault.sendsClose()) {
    std::string payload = fault.closeFramePayload();
    if (net::Error error = co_await SendControl(closeMessage, payload, net::Clock::now() + controlReplyTime)) {
      co_return error;
    }
  }
  co_return fault.error();
}

}  // namespace pier::websocket
