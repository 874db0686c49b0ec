#include "echo/echo_endpoint.hpp"

#include "log/log.hpp"
#include "websocket/handshake.hpp"
#include "websocket/message_buffer.hpp"

namespace pier::echo {

namespace {

// A message buffer bigger than this is given back after its message went
// out, so that a connection idling after one large message holds little.
constexpr std::size_t keptMessageCapacity = 1024 * 1024;

// One message's echo, as far as plain calls take it: what is left to await
// (the rest of the message, or the rest of its echo), or that the echo
// loop ends. These steps are plain functions so that what they hold lives
// on the thread's stack, which stays in the cache, and not in the echo
// loop's frame, which has left the cache by the connection's next turn
// when a loop serves a thousand of them.
struct EchoProgress {
  asio::awaitable<std::pair<int, net::Error>> receiving{};  // valid(): await, then echoReceived
  asio::awaitable<net::Error> sending{};                    // valid(): await, then echoSent
  bool ends = false;
};

bool echoSent(const net::Error& writeError) {
  if (!writeError) return false;
  LogLine("Write error:", writeError);
  return true;
}

EchoProgress echoReceived(websocket::WsConnection& conn, const websocket::MessageBuffer& message,
                          const std::pair<int, net::Error>& received) {
  const auto& [messageType, readError] = received;
  if (readError) {
    LogLine("Read error:", readError);
    return {.ends = true};
  }
  LogFormat("recv: %s", message.bytes());
  websocket::WsConnection::SendStep send = conn.startSend(messageType, message.bytes());
  if (send.rest.valid()) return {.sending = std::move(send.rest)};
  return {.ends = echoSent(send.outcome)};
}

EchoProgress startEcho(websocket::WsConnection& conn, websocket::MessageBuffer& message) {
  websocket::WsConnection::ReceiveStep receive = conn.startReceive(message);
  if (receive.rest.valid()) return {.receiving = std::move(receive.rest)};
  return echoReceived(conn, message, receive.outcome);
}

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
    // A message that came whole, and an echo that the socket takes at once,
    // cost this loop no coroutine frame of the connection's.
    EchoProgress progress = startEcho(*conn, message);
    if (progress.receiving.valid()) {
      const std::pair<int, net::Error> received = co_await std::move(progress.receiving);
      progress = echoReceived(*conn, message, received);
    }
    if (progress.sending.valid()) {
      const net::Error writeError = co_await std::move(progress.sending);
      progress.ends = echoSent(writeError);
    }
    if (progress.ends) break;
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
