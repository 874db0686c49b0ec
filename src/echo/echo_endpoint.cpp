#include "echo/echo_endpoint.hpp"

#include "log/log.hpp"
#include "websocket/handshake.hpp"
#include "websocket/message_buffer.hpp"

namespace pier::echo {

namespace {

// A message buffer bigger than this is given back after its message went
// out, so that a connection idling after one large message holds little.
constexpr std::size_t keptMessageCapacity = 1024 * 1024;

// The echo loop owns the connection from the handshake to its close. It runs
// as a coroutine of its own on the connection's event loop, so that nothing
// of the HTTP request (its workspace, its handler frames) is kept alive for
// the life of a WebSocket connection that may idle for hours.
asio::awaitable<void> echoLoop(std::unique_ptr<websocket::WsConnection> conn) {
  websocket::MessageBuffer message;
  for (;;) {
    if (conn->givesWayBeforeReceive()) {
      net::TcpConnection::TurnPass turn = conn->tcpConnection().beginPassTurn();
      co_await std::move(turn.pass);
      conn->tcpConnection().endPassTurn(turn.turnsBefore);
    }
    // A message that came whole, and its echo that the socket takes at
    // once, cost this loop no coroutine frame of the connection's.
    websocket::WsConnection::ReceiveStep receive = conn->startReceive(message);
    std::pair<int, net::Error> received = std::move(receive.outcome);
    if (receive.rest.valid()) received = co_await std::move(receive.rest);
    auto& [mt, readError] = received;
    if (readError) {
      LogLine("Read error:", readError);
      break;
    }
    LogFormat("recv: %s", message.bytes());
    websocket::WsConnection::SendStep send = conn->startSend(mt, message.bytes());
    net::Error writeError = std::move(send.outcome);
    if (send.rest.valid()) writeError = co_await std::move(send.rest);
    if (writeError) {
      LogLine("Write error:", writeError);
      break;
    }
    if (message.capacity() > keptMessageCapacity) message.release();
  }
  if (conn->closedOnItsOwn()) {
    co_await conn->lingerThenClose();
  } else {
    conn->CloseConnection();
  }
}

}  // namespace

asio::awaitable<void> handleWebSocket(http::ReplyWriter& w, http::Request& r) {
  LogLine("Websocket connection!", r.remoteAddress());
  auto [conn, err] = co_await websocket::PerformHandshake(upgrader, w, r);
  if (err) {
    LogLine("Upgrade error:", err);
    co_return;
  }
  conn->maxMessageSize = echoMaxMessageSize;
  auto loop = conn->tcpConnection().executor();
  asio::co_spawn(loop, echoLoop(std::move(conn)), [](std::exception_ptr) {
    // Memory ran out inside the loop: that connection ends, closed by unwinding.
  });
}

}  // namespace pier::echo
