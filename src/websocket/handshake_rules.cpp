/*
 * Decides whether an HTTP request may become a WebSocket connection and composes the 101 reply for
 * one that may. checkUpgradeRequest walks a fixed table of tests and pairs the status of the first
 * failing row with an error made from that row's text. The reply is separate work:
 * writeAcceptReply derives the accept value from the client's key and lays the bytes out in memory
 * the caller owns, without checking the key again. The refusal errors are the only state kept
 * between calls.
 */
#include "websocket/handshake_rules.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "http/ascii.hpp"
#include "http/header_fields.hpp"
#include "http/token_list.hpp"
#include "http/utf8.hpp"

namespace pier::websocket {

using http::FieldName;

namespace {

constexpr std::string_view webSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr char32_t replacementCharacter = 0xFFFD;

// One UTF-8 character from the front of text, which it removes; a byte that
// does not start a well-formed sequence counts as one replacement character.
char32_t takeCharacter(std::string_view& text) {
  char32_t codePoint = replacementCharacter;
  std::size_t length = http::decodeUtf8(text, 0, codePoint);
  // At least one byte goes on every call, so the loop in asciiFoldEquals ends on malformed input
  // too. The text must not be empty here.
  text.remove_prefix(length == 0 ? 1 : length);
  return length == 0 ? replacementCharacter : codePoint;
}

// "=" is not in the set, so padding among the first 22 characters of a key is refused.
bool isBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The test is a plain function pointer, so the lambdas in the table can capture nothing and get
// all they need as arguments.
struct HandshakeTest {
  bool (*passes)(const UpgradeConfig& config, const http::Request& r);
  int status;
  const char* reason;
};

// The tests in the order in which they decide; the first that fails gives
// the reply.
const HandshakeTest handshakeTests[] = {
    {[](const UpgradeConfig&, const http::Request& r) { return headerHasToken(r, FieldName::connection, "upgrade"); },
     400,
     "websocket: the client is not using the websocket protocol: 'upgrade' token not found in 'Connection' header"},
    {[](const UpgradeConfig&, const http::Request& r) { return headerHasToken(r, FieldName::upgrade, "websocket"); },
     400, "websocket: the client is not using the websocket protocol: 'websocket' token not found in 'Upgrade' header"},
    {[](const UpgradeConfig&, const http::Request& r) { return r.method == "GET"; }, 405,
     "websocket: the client is not using the websocket protocol: request method is not GET"},
    {[](const UpgradeConfig&, const http::Request& r) {
       return headerHasToken(r, FieldName::secWebSocketVersion, "13");
     },
     400, "websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header"},
    {[](const UpgradeConfig& config, const http::Request& r) {
       // Runs only after the four rows above have passed, so the callback sees nothing but version
       // 13 GET upgrades.
       return config.originCheck == nullptr || config.originCheck(r);
     },
     403, "websocket: request origin not allowed by UpgradeConfig.originCheck"},
    {[](const UpgradeConfig&, const http::Request& r) {
       return isValidWebSocketKey(r.header.get(FieldName::secWebSocketKey));
     },
     400,
     "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header must be Base64 encoded value of 16-byte in "
     "length"},
};

// The refusal errors, made once: their texts never change.
const net::Error& refusalError(std::size_t test) {
  // Built on the first refusal, which the language makes safe across threads. Entry i belongs to
  // row i of handshakeTests, so both follow when rows are added or moved.
  static const auto errors = [] {
    std::array<net::Error, std::size(handshakeTests)> made;
    for (std::size_t i = 0; i < made.size(); ++i) made[i] = net::Error::other(handshakeTests[i].reason);
    return made;
  }();
  return errors[test];
}

}  // namespace

bool asciiFoldEquals(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    char32_t left = takeCharacter(a);
    char32_t right = takeCharacter(b);
    if (left != right && http::asciiLower(left) != http::asciiLower(right)) return false;
  }
  // One text may run out first: "web" against "websocket" leaves "socket" over and is unequal.
  return a.empty() && b.empty();
}

bool headerHasToken(const http::Request& r, http::FieldName field, std::string_view token) {
  return http::valuesListPlainToken(r.header, field, token);
}

bool isValidWebSocketKey(std::string_view key) {
  // 16 bytes are five whole groups of four characters and a last group of
  // two characters and "==". The low 4 bits of the 22nd character carry no
  // byte and are not looked at.
  constexpr std::size_t encodedLength = 24;
  // The length is tested first because substr(22) throws on a key shorter than that.
  if (key.size() != encodedLength || key.substr(22) != "==") return false;
  for (std::size_t i = 0; i < 22; ++i) {
    if (!isBase64Character(key[i])) return false;
  }
  return true;
}

std::string acceptValue(std::string_view key) {
  std::string keyAndGuid;
  keyAndGuid.reserve(key.size() + webSocketGuid.size());
  keyAndGuid.append(key);
  keyAndGuid.append(webSocketGuid);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(keyAndGuid.data()), keyAndGuid.size(), digest);
  // 20 digest bytes make 4 * (22 / 3) = 28 characters, and EVP_EncodeBlock adds a terminating
  // zero, hence 29. The length it returns leaves that zero out.
  unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  int length = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

// The size is the same for every key: 97 bytes of head, 28 of accept value and 4 of line ends make
// the 129 of acceptReplySize. A change to the head must change that constant too.
std::size_t writeAcceptReply(std::string_view key, char* out) {
  constexpr std::string_view head =
      "HTTP/1.1 101 Switching Protocols\r\n"
      "Upgrade: websocket\r\n"
      "Connection: Upgrade\r\n"
      "Sec-WebSocket-Accept: ";
  std::string accept = acceptValue(key);
  char* at = out;
  std::memcpy(at, head.data(), head.size());
  at += head.size();
  std::memcpy(at, accept.data(), accept.size());
  at += accept.size();
  // The first line end closes the accept field, the second is the empty line that ends the header.
  std::memcpy(at, "\r\n\r\n", 4);
  at += 4;
  return static_cast<std::size_t>(at - out);
}

HandshakeVerdict checkUpgradeRequest(const UpgradeConfig& config, const http::Request& r) {
  for (std::size_t i = 0; i < std::size(handshakeTests); ++i) {
    if (!handshakeTests[i].passes(config, r)) return {handshakeTests[i].status, refusalError(i)};
  }
  return {};
}

}  // namespace pier::websocket
