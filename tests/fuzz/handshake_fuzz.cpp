// The handshake tests on requests the input makes up. The verdict must be
// the first failing test of a plain second reading of the rules (token lists
// split at commas, a key of 22 Base64 characters and "=="), with its fixed
// status and text; the accept reply always has its fixed size; and the
// case-folding comparison behaves as an equality.

#include <openssl/evp.h>

#include <string>

#include "echo/same_origin.hpp"
#include "fuzz_support.hpp"
#include "http/header_fields.hpp"
#include "websocket/handshake_rules.hpp"

namespace {

using namespace pier;

constexpr std::string_view fieldNames[] = {"Connection",        "Upgrade", "Sec-Websocket-Version",
                                           "Sec-Websocket-Key", "Origin",  "Sec-Websocket-Protocol"};
constexpr std::string_view methods[] = {"GET", "POST", "get", "HEAD"};

struct Refusal {
  int status;
  std::string_view text;
};
constexpr Refusal refusals[] = {
    {400,
     "websocket: the client is not using the websocket protocol: 'upgrade' token not found in 'Connection' header"},
    {400, "websocket: the client is not using the websocket protocol: 'websocket' token not found in 'Upgrade' header"},
    {405, "websocket: the client is not using the websocket protocol: request method is not GET"},
    {400, "websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header"},
    {403, "websocket: request origin not allowed by UpgradeConfig.originCheck"},
    {400,
     "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header must be Base64 encoded value of 16-byte in "
     "length"},
};

bool isTokenText(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return http::isTokenCharacter(static_cast<unsigned char>(c)); });
}

// A value lists the token when one of its comma-separated elements, spaces
// and tabs trimmed, is it; the first element that is not a token at all (a
// parameter, an empty element) ends the reading of that value.
bool listsToken(std::string_view value, std::string_view token) {
  for (;;) {
    std::size_t comma = value.find(',');
    std::string_view element = value.substr(0, comma);
    while (!element.empty() && (element.front() == ' ' || element.front() == '\t')) element.remove_prefix(1);
    while (!element.empty() && (element.back() == ' ' || element.back() == '\t')) element.remove_suffix(1);
    if (!isTokenText(element)) return false;
    if (fuzz::lowerAscii(element) == fuzz::lowerAscii(token)) return true;
    if (comma == std::string_view::npos) return false;
    value.remove_prefix(comma + 1);
  }
}

bool requestListsToken(const http::Request& r, std::string_view name, std::string_view token) {
  for (std::string_view value : r.header.values(name))
    if (listsToken(value, token)) return true;
  return false;
}

bool keyDecodesToSixteenBytes(std::string_view key) {
  if (key.size() != 24 || key.find_first_of("\r\n\t ") != std::string_view::npos) return false;
  unsigned char decoded[24];
  int length = EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(key.data()), 24);
  // The block form counts the "=" padding as bytes: 16 bytes come out as 18.
  return length == 18 && key.substr(22) == "==" && key.find('=') == 22;
}

int expectedRefusal(const http::Request& r, bool checkOrigin) {
  if (!requestListsToken(r, "Connection", "upgrade")) return 0;
  if (!requestListsToken(r, "Upgrade", "websocket")) return 1;
  if (r.method != "GET") return 2;
  if (!requestListsToken(r, "Sec-Websocket-Version", "13")) return 3;
  if (checkOrigin && !echo::isSameOrigin(r)) return 4;
  if (!keyDecodesToSixteenBytes(r.header.get("Sec-Websocket-Key"))) return 5;
  return -1;
}

bool isValidUtf8Text(std::string_view text) {
  // Only as much as the folding check needs: plain ASCII.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void checkFolding(std::string_view a, std::string_view b) {
  FUZZ_CHECK(websocket::asciiFoldEquals(a, a));
  FUZZ_CHECK(websocket::asciiFoldEquals(a, b) == websocket::asciiFoldEquals(b, a));
  FUZZ_CHECK(websocket::asciiFoldEquals(a, fuzz::lowerAscii(a)));
  if (isValidUtf8Text(a) && isValidUtf8Text(b)) {
    FUZZ_CHECK(websocket::asciiFoldEquals(a, b) == (fuzz::lowerAscii(a) == fuzz::lowerAscii(b)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Choices choices(data, size);
  http::Request r;
  r.method = methods[choices.byte() % std::size(methods)];
  r.host = choices.piece();
  bool checkOrigin = choices.flag();
  std::size_t fields = choices.byte() % 8;
  for (std::size_t i = 0; i < fields; ++i) {
    std::string_view name = fieldNames[choices.byte() % std::size(fieldNames)];
    r.header.add(name, choices.piece());
  }

  websocket::UpgradeConfig config;
  if (checkOrigin) config.originCheck = echo::isSameOrigin;
  websocket::HandshakeVerdict verdict = websocket::checkUpgradeRequest(config, r);
  int expected = expectedRefusal(r, checkOrigin);
  if (expected < 0) {
    FUZZ_CHECK(verdict.status == 0 && !verdict.reason);
  } else {
    FUZZ_CHECK(verdict.status == refusals[expected].status);
    FUZZ_CHECK(verdict.reason.message() == refusals[expected].text);
  }

  std::string_view key = r.header.get("Sec-Websocket-Key");
  FUZZ_CHECK(websocket::isValidWebSocketKey(key) == keyDecodesToSixteenBytes(key));
  std::string accept = websocket::acceptValue(key);
  FUZZ_CHECK(accept.size() == 28 && accept.back() == '=');
  char reply[websocket::acceptReplySize + 16];
  FUZZ_CHECK(websocket::writeAcceptReply(key, reply) == websocket::acceptReplySize);
  std::string_view replyText(reply, websocket::acceptReplySize);
  FUZZ_CHECK(replyText.starts_with("HTTP/1.1 101 Switching Protocols\r\n"));
  FUZZ_CHECK(replyText.ends_with("Sec-WebSocket-Accept: " + accept + "\r\n\r\n"));

  checkFolding(r.host, r.header.get("Origin"));
  return 0;
}
