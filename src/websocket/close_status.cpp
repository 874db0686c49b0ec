#include "websocket/close_status.hpp"

#include <algorithm>
#include <iterator>

#include "http/code_text.hpp"

namespace pier::websocket {

namespace {

// Sorted by code. Codes without a row have no name. Each name comes with its
// leading space and parentheses.
constexpr http::CodeText closeCodeRows[] = {
    {1000, " (normal)"},
    {1001, " (going away)"},
    {1002, " (protocol error)"},
    {1003, " (unsupported data)"},
    {1005, " (no status)"},
    {1006, " (abnormal closure)"},
    {1007, " (invalid payload data)"},
    {1008, " (policy violation)"},
    {1009, " (message too big)"},
    {1010, " (mandatory extension missing)"},
    {1011, " (internal server error)"},
    {1015, " (TLS handshake error)"},
};
static_assert(http::sortedByCode(closeCodeRows));

struct CodeRange {
  int first;
  int last;
};

// What a peer may send: the defined codes that make sense on the wire, plus
// the ranges for libraries, frameworks, applications and private use. 1005,
// 1006 and 1015 only ever describe a close locally.
constexpr CodeRange acceptedCloseCodes[] = {
    {1000, 1003},
    {1007, 1013},
    {3000, 4999},
};

}  // namespace

std::string_view closeCodeName(int statusCode) { return http::textForCode(closeCodeRows, statusCode); }

bool isAcceptedCloseCode(int statusCode) {
  return std::any_of(
      std::begin(acceptedCloseCodes), std::end(acceptedCloseCodes),
      [statusCode](const CodeRange& range) { return statusCode >= range.first && statusCode <= range.last; });
}

std::string closePayload(int statusCode, std::string_view reason) {
  if (statusCode == closeNoStatus) return {};
  std::string payload;
  payload.reserve(2 + reason.size());
  payload.push_back(static_cast<char>((statusCode >> 8) & 0xFF));
  payload.push_back(static_cast<char>(statusCode & 0xFF));
  payload.append(reason);
  return payload;
}

std::string CloseStatusError::message() const {
  std::string text = "websocket: close " + std::to_string(statusCode);
  text += closeCodeName(statusCode);
  if (!reasonText.empty()) {
    text += ": ";
    text += reasonText;
  }
  return text;
}

net::Error CloseStatusError::toError() const { return net::Error(net::ErrorKind::other, message(), statusCode); }

}  // namespace pier::websocket
