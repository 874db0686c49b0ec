#pragma once
// The pure parts of the opening handshake (RFC 6455 section 4.2): the
// settings record, the tests an upgrade request must pass in their fixed
// order, the accept value and the 101 reply.

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "http/reply_writer.hpp"
#include "http/request.hpp"
#include "net/error.hpp"

namespace pier::websocket {

struct UpgradeConfig {
  // Above 0: a write deadline for the 101 reply.
  std::chrono::nanoseconds handshakeTimeout{0};
  // 0: the HTTP service's read buffer becomes the WebSocket input buffer.
  int readBufferSize = 0;
  // 0: the take-over's write buffer becomes the WebSocket output buffer.
  int writeBufferSize = 0;
  // Set: answers a refusal in place of the default reply.
  asio::awaitable<void> (*errorWriter)(http::ReplyWriter& w, http::Request& r, int status,
                                       const net::Error& reason) = nullptr;
  // Says whether a request may come from the page that sent it; none lets every request in.
  bool (*originCheck)(const http::Request& r) = nullptr;
};

// Texts equal with A to Z matched to a to z, character by character as UTF-8.
bool asciiFoldEquals(std::string_view a, std::string_view b);

// Whether any value of the request's field lists token as a comma-separated element.
bool headerHasToken(const http::Request& r, http::FieldName field, std::string_view token);

// A key is the Base64 text of exactly 16 bytes, with its "=" completion.
bool isValidWebSocketKey(std::string_view key);

// Base64 of the SHA-1 of the key, exactly as received, followed by the GUID.
std::string acceptValue(std::string_view key);

inline constexpr std::size_t acceptReplySize = 129;
// Writes the 101 reply for the key into out (at least acceptReplySize
// bytes) and gives its size.
std::size_t writeAcceptReply(std::string_view key, char* out);

// The outcome of the request tests: status 0 when every one passed,
// otherwise the refusal status and the reason that goes to the log.
struct HandshakeVerdict {
  int status = 0;
  net::Error reason;
};
HandshakeVerdict checkUpgradeRequest(const UpgradeConfig& config, const http::Request& r);

}  // namespace pier::websocket
