#include "websocket/handshake.hpp"

#include "log/log.hpp"
#include "websocket/errors.hpp"

namespace pier::websocket {

namespace {

// The HTTP service's buffers are handed on only when they are big enough for
// a control payload, or for a frame header and some payload.
constexpr std::size_t minimumTakenOverReadBuffer = 257;
constexpr std::size_t minimumTakenOverWriteBuffer = 256 + WsConnection::headerRoom;

using HandshakeResult = std::pair<std::unique_ptr<WsConnection>, net::Error>;

asio::awaitable<HandshakeResult> refuse(const UpgradeConfig& config, http::ReplyWriter& w, http::Request& r, int status,
                                        net::Error reason) {
  if (config.errorWriter != nullptr) {
    co_await config.errorWriter(w, r, status, reason);
  } else {
    w.replyHeader().set(http::FieldName::secWebSocketVersion, "13");
    co_await http::ErrorReply(w, http::reasonPhrase(status), status);
  }
  co_return HandshakeResult{nullptr, std::move(reason)};
}

// Once the connection is ours, every way out closes it.
HandshakeResult closeAndFail(net::TcpConnection& connection, net::Error error) {
  if (net::Error closeError = connection.close()) {
    LogFormat("websocket: failed to close network connection: %v", closeError);
  }
  return HandshakeResult{nullptr, std::move(error)};
}

}  // namespace

asio::awaitable<HandshakeResult> PerformHandshake(const UpgradeConfig& config, http::ReplyWriter& w, http::Request& r) {
  HandshakeVerdict verdict = checkUpgradeRequest(config, r);
  if (verdict.status != 0) co_return co_await refuse(config, w, r, verdict.status, verdict.reason);
  // Only the first key counts, for the test above and for the accept value.
  std::string key(r.header.get(http::FieldName::secWebSocketKey));

  auto [takeOver, takeOverError] = co_await w.takeOverConnection();
  if (takeOverError) co_return co_await refuse(config, w, r, 500, takeOverError);
  net::TcpConnection& connection = *takeOver.connection;

  // A client may not send frames before it has seen the 101 reply.
  if (!takeOver.reader->empty()) co_return closeAndFail(connection, net::fixedError(WsError::earlyData));

  std::unique_ptr<net::BufferedReader> inputBuffer;
  if (config.readBufferSize == 0) {
    takeOver.reader->setSource(&connection);
    if (takeOver.reader->capacity() >= minimumTakenOverReadBuffer) inputBuffer = std::move(takeOver.reader);
  }
  std::unique_ptr<char[]> outputBuffer;
  std::size_t outputBufferSize = 0;
  if (config.writeBufferSize == 0 && takeOver.writeBufferSize >= minimumTakenOverWriteBuffer) {
    outputBuffer = std::move(takeOver.writeBuffer);
    outputBufferSize = takeOver.writeBufferSize;
  }

  auto conn = std::make_unique<WsConnection>(std::move(takeOver.connection), true, config.readBufferSize,
                                             config.writeBufferSize, std::move(inputBuffer), std::move(outputBuffer),
                                             outputBufferSize);
  conn->chosenSubprotocol.clear();

  // The reply is composed in the output buffer, which holds nothing yet.
  std::span<char> replySpace = conn->outputBuffer();
  std::string ownSpace;
  if (replySpace.size() < acceptReplySize) {
    ownSpace.resize(acceptReplySize);
    replySpace = ownSpace;
  }
  std::size_t replySize = writeAcceptReply(key, replySpace.data());

  net::TcpConnection& tcp = conn->tcpConnection();
  if (net::Error error = tcp.clearDeadlines()) co_return closeAndFail(tcp, error);
  if (config.handshakeTimeout.count() > 0) {
    if (net::Error error = tcp.setWriteDeadline(net::Clock::now() + config.handshakeTimeout)) {
      co_return closeAndFail(tcp, error);
    }
  }
  if (net::Error error = co_await tcp.write(asio::const_buffer(replySpace.data(), replySize))) {
    co_return closeAndFail(tcp, error);
  }
  conn->returnOutputBuffer();  // until the first message needs it
  if (config.handshakeTimeout.count() > 0) {
    if (net::Error error = tcp.setWriteDeadline({})) co_return closeAndFail(tcp, error);
  }
  co_return HandshakeResult{std::move(conn), net::Error()};
}

}  // namespace pier::websocket
