#pragma once
// The WebSocket tests' loopback: the shared TCP pair with its server end
// wrapped in a WsConnection, and the client's side of the wire (frames as a
// client encodes them, frames as the server must send them).

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "support/client_frame.hpp"
#include "support/tcp_pair.hpp"
#include "websocket/connection.hpp"

namespace pier::websocket::testing {

using pier::testing::makeTcpPair;
using pier::testing::runTask;

using pier::testing::ClientFrame;
using pier::testing::encodeClientFrame;
using pier::testing::LengthForm;

// The unmasked FIN frame a server sends.
inline std::string serverFrame(int opcode, const std::string& payload) {
  std::string out(1, static_cast<char>(0x80 | opcode));
  std::uint64_t length = payload.size();
  if (length <= 125) {
    out.push_back(static_cast<char>(length));
  } else if (length <= 0xFFFF) {
    out.push_back(126);
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(length & 0xFF));
  } else {
    out.push_back(127);
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  }
  return out + payload;
}

inline std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

class Loopback {
 public:
  Loopback() {
    auto [clientSocket, server] = makeTcpPair(io);
    client = std::make_unique<asio::ip::tcp::socket>(std::move(clientSocket));
    conn = std::make_unique<WsConnection>(std::move(server), true, 0, 0);
  }

  void send(const std::string& raw) { asio::write(*client, asio::buffer(raw)); }
  void send(const ClientFrame& frame) { send(encodeClientFrame(frame)); }
  void endClientOutput() { client->shutdown(asio::socket_base::shutdown_send); }

  // Everything the server sent, up to the end of the stream: closes the
  // server end first, so that the end is known.
  std::string serverOutput() {
    conn->CloseConnection();
    std::string out;
    char chunk[65536];
    for (;;) {
      std::error_code code;
      std::size_t got = client->read_some(asio::buffer(chunk), code);
      if (code) break;
      out.append(chunk, got);
    }
    return out;
  }

  // Exactly count bytes from the server.
  std::string readServer(std::size_t count) {
    std::string out(count, '\0');
    asio::read(*client, asio::buffer(out));
    return out;
  }

  // Starts the client's read of exactly into.size() bytes, to run on io
  // while the server writes: a large frame does not fit the socket buffers.
  void readServerMeanwhile(std::string& into) {
    asio::co_spawn(
        io,
        [this, &into]() -> asio::awaitable<void> {
          co_await asio::async_read(*client, asio::buffer(into), asio::experimental::as_tuple(asio::use_awaitable));
        },
        asio::detached);
  }

  std::pair<int, net::Error> receive(MessageBuffer& message) { return runTask(io, conn->ReceiveMessage(message)); }
  net::Error sendMessage(int type, const std::string& payload) { return runTask(io, conn->SendMessage(type, payload)); }

  asio::io_context io;
  std::unique_ptr<asio::ip::tcp::socket> client;
  std::unique_ptr<WsConnection> conn;
};

inline std::string text(const MessageBuffer& message) { return std::string(message.bytes().data(), message.size()); }

}  // namespace pier::websocket::testing
