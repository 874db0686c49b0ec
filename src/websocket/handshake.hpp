#pragma once
// The server side of the opening handshake: tests the upgrade request, takes
// the TCP connection over from the HTTP service and writes the 101 reply.

#include <asio.hpp>

#include <memory>
#include <utility>

#include "http/reply_writer.hpp"
#include "http/request.hpp"
#include "net/error.hpp"
#include "websocket/connection.hpp"
#include "websocket/handshake_rules.hpp"

namespace pier::websocket {

// A connection and no error, or no connection and an error. A refusal has
// already been answered through w and leaves the HTTP connection as it was;
// a failure after the take-over has already closed the TCP connection.
asio::awaitable<std::pair<std::unique_ptr<WsConnection>, net::Error>> PerformHandshake(const UpgradeConfig& config,
                                                                                       http::ReplyWriter& w,
                                                                                       http::Request& r);

}  // namespace pier::websocket
