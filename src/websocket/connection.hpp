#pragma once
// The server end of one WebSocket connection: the TCP connection taken over
// from the HTTP service, its read buffer and frame-assembly buffer, and the
// state of the read side and of the write side.
//
// One coroutine owns a connection and alternates ReceiveMessage and
// SendMessage on it; the automatic pong and close replies go out from inside
// ReceiveMessage, through SendControl.

#include <asio.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "net/block_pool.hpp"
#include "net/buffered_reader.hpp"
#include "net/error.hpp"
#include "net/tcp_connection.hpp"
#include "websocket/frame_fault.hpp"
#include "websocket/frame_header.hpp"
#include "websocket/masking.hpp"
#include "websocket/message_buffer.hpp"
#include "websocket/output_lock.hpp"

namespace pier::websocket {

class WsConnection {
 public:
  using PayloadHandler = std::function<asio::awaitable<net::Error>(WsConnection&, std::span<const char> payload)>;
  using CloseHandler =
      std::function<asio::awaitable<net::Error>(WsConnection&, int statusCode, std::string_view reason)>;

  // The reply every received ping gets: a pong with the same payload.
  // Failures of the network layer and a close already sent are ignored.
  static asio::awaitable<net::Error> defaultPingHandler(WsConnection& conn, std::span<const char> payload);
  // A pong needs no answer.
  static asio::awaitable<net::Error> defaultPongHandler(WsConnection& conn, std::span<const char> payload);
  // Answers a close with a close frame carrying the received code only.
  static asio::awaitable<net::Error> defaultCloseHandler(WsConnection& conn, int statusCode, std::string_view reason);

  static constexpr std::size_t defaultBufferSize = 4096;
  // Enough for a whole control payload to be examined in place.
  static constexpr std::size_t minimumReadBufferSize = maxControlPayload;
  // Reserved at the front of outputBuffer for the largest frame header.
  static constexpr std::size_t headerRoom = maxFrameHeaderSize;

  // readBufferSize and writeBufferSize of 0 mean the default. A handed-over
  // reader is used as inputBuffer (and fed from tcpConnection); a
  // handed-over write buffer is used whole, its first 14 bytes as headerRoom.
  WsConnection(std::unique_ptr<net::TcpConnection> tcpConnection, bool serverSide, int readBufferSize,
               int writeBufferSize, std::unique_ptr<net::BufferedReader> inputBuffer = nullptr,
               std::unique_ptr<char[]> outputBuffer = nullptr, std::size_t outputBufferSize = 0);
  WsConnection(const WsConnection&) = delete;
  WsConnection& operator=(const WsConnection&) = delete;

  // The next whole data message into message (cleared first); gives its
  // type, 1 (text) or 2 (binary). Control frames are answered inside. The
  // first failure is kept and given again by every later call.
  asio::awaitable<std::pair<int, net::Error>> ReceiveMessage(MessageBuffer& message);
  // Whether the connection, having just sent, lets the loop's other
  // connections run before its next ReceiveMessage (the TCP connection's
  // beginPassTurn and endPassTurn then do so). The coroutine that owns the
  // connection asks before each ReceiveMessage, so that only its own frame
  // waits through the pass of the loop and ReceiveMessage's is made after
  // it (with a thousand connections on a loop, every frame that waited
  // through the pass is out of the cache when resumed). ReceiveMessage
  // gives way itself when its caller did not.
  bool givesWayBeforeReceive();
  // ReceiveMessage in its steps, for the coroutine that owns the
  // connection and has asked givesWayBeforeReceive (and given way when
  // told to): startReceive starts the read when the input is empty (the
  // read step says whether it tries the socket at once) and, when the
  // bytes at hand hold a whole one-frame message, takes it by plain calls
  // and gives it as the outcome. Otherwise the caller awaits `rest`, the
  // coroutine that waits and reads the rest, for the outcome; it refers to
  // message and to this connection, which the caller keeps until it ends.
  struct ReceiveStep {
    std::pair<int, net::Error> outcome;                // without rest
    asio::awaitable<std::pair<int, net::Error>> rest;  // valid(): await it for the outcome
  };
  ReceiveStep startReceive(MessageBuffer& message);

  // Sends payload as one unmasked frame with FIN set, whatever its size.
  asio::awaitable<net::Error> SendMessage(int messageType, std::span<const char> payload);
  // SendMessage in its steps: startSend sends what the socket takes at
  // once, by plain calls, and gives the outcome when that was all (or
  // failed). Otherwise the caller awaits `rest` for the outcome (the wait
  // for the output lock, or for the socket to take the rest); it refers to
  // payload and to this connection, which the caller keeps until it ends.
  struct SendStep {
    net::Error outcome;                // without rest
    asio::awaitable<net::Error> rest;  // valid(): await it for the outcome
  };
  SendStep startSend(int messageType, std::span<const char> payload);
  // Sends a close, ping or pong frame built in a buffer of its own, waiting
  // for the output lock no later than deadline ({} means no deadline).
  asio::awaitable<net::Error> SendControl(int frameType, std::span<const char> payload,
                                          net::Clock::time_point deadline);
  // Closes the TCP connection at once; no close frame.
  net::Error CloseConnection();
  // True when this side sent a close frame of its own (protocol error,
  // over-long message) rather than answering the peer's.
  bool closedOnItsOwn() const;
  // Half-closes, drops what the peer still sends for up to 500 ms, then
  // closes, so that a reset cannot overtake the close frame just sent.
  asio::awaitable<void> lingerThenClose();

  // Settings: made before the connection is used, only read afterwards.
  std::int64_t maxMessageSize = 0;             // bytes of one message; 0 means no limit
  net::Clock::time_point dataWriteDeadline{};  // for SendMessage; {} means none
  PayloadHandler onPing = defaultPingHandler;
  PayloadHandler onPong = defaultPongHandler;
  CloseHandler onClose = defaultCloseHandler;
  std::string chosenSubprotocol;

  net::TcpConnection& tcpConnection() { return *tcpConnection_; }
  net::BufferedReader& inputBuffer() { return *inputBuffer_; }
  // The output buffer. One of the pooled size (the handed-over one always
  // is) is lent for each send and given back after it, so that an idle
  // connection holds none; this lends one when none is held. A buffer of any
  // other size was asked for explicitly and stays for good.
  std::span<char> outputBuffer();
  void returnOutputBuffer();
  bool holdsOutputBuffer() const { return static_cast<bool>(outputBuffer_); }
  bool serverSide() const { return serverSide_; }
  const net::Error& readFailure() const { return readFailure_; }
  const net::Error& writeFailure() const { return writeFailure_; }

 private:
  // Read side (frame_reader.cpp). A small data frame that is buffered whole
  // is taken by plain calls: its header (bufferedDataFrameHeader, then
  // beginFrame) and its payload (takeBufferedPayload); the coroutines read
  // what is missing.
  FrameReadState frameReadState() const;
  std::optional<FrameHeader> bufferedDataFrameHeader() const;
  // A whole one-frame message, when it is buffered, taken into message;
  // otherwise nothing is taken.
  std::optional<int> takeBufferedMessage(MessageBuffer& message);
  // The rest of startReceive's message, from the read it left waiting (or
  // from what is buffered).
  asio::awaitable<std::pair<int, net::Error>> receiveRest(
      MessageBuffer& message, asio::awaitable<std::tuple<std::error_code, std::size_t>> pendingWait);
  void beginFrame(const FrameHeader& header);
  enum class PayloadStep { done, more, noRoom };
  PayloadStep takeBufferedPayload(MessageBuffer& message);
  // The room for the frame's next payload bytes (empty when memory ran
  // out), and the bytes that landed in it, unmasked into the message.
  std::span<char> payloadRoom(MessageBuffer& message);
  void acceptPayload(MessageBuffer& message, std::span<char> landed);
  asio::awaitable<std::pair<int, net::Error>> readFrameHeader();
  asio::awaitable<net::Error> readPayload(MessageBuffer& message);
  asio::awaitable<net::Error> handleControlFrame(int opcode, std::span<char> payload);
  asio::awaitable<net::Error> handleReceivedClose(std::span<const char> payload);
  // Sends the fault's close frame, if it has one, and gives the read's error.
  asio::awaitable<net::Error> failWith(const FrameFault& fault);

  // Write side (frame_writer.cpp). The caller holds outputLock_. A frame
  // goes out in two steps: startFrame sends what the socket takes at once,
  // by a plain call, and gives the lock back when that was all (or failed);
  // only when its attempt awaits() does finishFrame, with the same bytes,
  // wait for the rest and give the lock back then. writeFrame does both.
  net::TcpConnection::WriteAttempt startFrame(int frameType, net::Clock::time_point deadline,
                                              std::span<const asio::const_buffer> bytes);
  asio::awaitable<net::Error> finishFrame(int frameType, std::span<const asio::const_buffer> bytes,
                                          net::TcpConnection::WriteAttempt attempt);
  asio::awaitable<net::Error> writeFrame(int frameType, net::Clock::time_point deadline,
                                         std::span<const asio::const_buffer> bytes);

  // startSend's steps. A data message's frame: its header and copied
  // payload in the output buffer, and the rest of a long payload from the
  // caller's bytes.
  struct MessageFrame {
    std::array<asio::const_buffer, 2> parts;
    std::size_t partCount = 1;
    std::span<const asio::const_buffer> bytes() const { return {parts.data(), partCount}; }
  };
  asio::awaitable<net::Error> sendAfterLock(asio::awaitable<bool> wait, int messageType, std::span<const char> payload);
  // With the output lock held: builds the frame and starts it.
  SendStep sendHoldingLock(int messageType, std::span<const char> payload);
  // The rest of a frame that startFrame began, then the buffer given back.
  asio::awaitable<net::Error> finishMessage(int messageType, MessageFrame frame,
                                            net::TcpConnection::WriteAttempt attempt);

  void recordWriteFailure(const net::Error& error);
  // A frame's write ended, with error when it failed.
  void noteFrameEnd(int frameType, const net::Error& error);

  std::unique_ptr<net::TcpConnection> tcpConnection_;
  bool serverSide_;
  std::unique_ptr<net::BufferedReader> inputBuffer_;
  net::Block outputBuffer_;
  std::size_t outputBufferSize_;

  // Read state; belongs to the one reader.
  std::int64_t frameBytesLeft_ = 0;
  bool lastFrameFinal_ = true;
  MaskKey frameMaskKey_{};
  std::size_t maskKeyOffset_ = 0;
  std::int64_t messageLengthSoFar_ = 0;
  net::Error readFailure_;

  // Write state. Everything runs on the connection's one event loop, so the
  // first failure needs no lock of its own.
  OutputLock outputLock_;
  net::Error writeFailure_;
};

}  // namespace pier::websocket
