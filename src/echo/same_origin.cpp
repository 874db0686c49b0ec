#include "echo/same_origin.hpp"

#include <arpa/inet.h>

#include <string>

#include "websocket/handshake_rules.hpp"

namespace pier::echo {

namespace {

// Character classes of RFC 3986 section 2 and appendix A.
bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

// Every character is unreserved, a sub-delimiter, one of extra, or part of
// a well-formed percent escape.
bool isMadeOf(std::string_view text, std::string_view extra) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return false;
      if (!isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
      i += 2;
      continue;
    }
    if (!isUnreserved(c) && !isSubDelim(c) && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool isScheme(std::string_view text) {
  if (text.empty() || !isAlpha(text[0])) return false;
  for (char c : text) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// IP-literal = "[" ( IPv6address / IPvFuture ) "]"
bool isIpLiteral(std::string_view host) {
  std::string_view inside = host.substr(1, host.size() - 2);
  if (!inside.empty() && (inside[0] == 'v' || inside[0] == 'V')) {
    std::size_t dot = inside.find('.');
    if (dot == std::string_view::npos || dot < 2 || dot + 1 == inside.size()) return false;
    for (char c : inside.substr(1, dot - 1)) {
      if (!isHexDigit(c)) return false;
    }
    std::string_view rest = inside.substr(dot + 1);
    return isMadeOf(rest, ":") && rest.find('%') == std::string_view::npos;
  }
  // inet_pton reads a C string: a NUL inside would hide the bytes after it.
  if (inside.find('\0') != std::string_view::npos) return false;
  std::string address(inside);
  unsigned char parsed[16];
  return inet_pton(AF_INET6, address.c_str(), parsed) == 1;
}

bool isHost(std::string_view host) {
  if (!host.empty() && host.front() == '[') return host.size() >= 2 && host.back() == ']' && isIpLiteral(host);
  // A reg-name; an IPv4 address is one too.
  return isMadeOf(host, "");
}

// authority = [ userinfo "@" ] host [ ":" port ]; gives host [ ":" port ].
std::optional<std::string_view> authorityHostPart(std::string_view authority) {
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    if (!isMadeOf(authority.substr(0, at), ":")) return std::nullopt;
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    for (char c : authority.substr(colon + 1)) {
      if (!isDigit(c)) return std::nullopt;
    }
  }
  if (!isHost(host)) return std::nullopt;
  return authority;
}

}  // namespace

std::optional<std::string_view> urlHostPart(std::string_view reference) {
  // The fragment and the query are left out first; they cannot hold an authority.
  std::size_t hash = reference.find('#');
  if (hash != std::string_view::npos) {
    if (!isMadeOf(reference.substr(hash + 1), ":@/?")) return std::nullopt;
    reference = reference.substr(0, hash);
  }
  std::size_t question = reference.find('?');
  if (question != std::string_view::npos) {
    if (!isMadeOf(reference.substr(question + 1), ":@/?")) return std::nullopt;
    reference = reference.substr(0, question);
  }

  // A scheme is everything before a colon that comes before any slash.
  std::size_t colon = reference.find(':');
  std::size_t slash = reference.find('/');
  bool colonInFirstSegment = colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash);
  if (colonInFirstSegment) {
    // A relative reference may not have a colon in its first segment.
    if (!isScheme(reference.substr(0, colon))) return std::nullopt;
    reference.remove_prefix(colon + 1);
  }

  std::string_view hostPart;
  if (reference.starts_with("//")) {
    reference.remove_prefix(2);
    std::size_t end = reference.find('/');
    std::optional<std::string_view> host = authorityHostPart(reference.substr(0, end));
    if (!host) return std::nullopt;
    hostPart = *host;
    reference = end == std::string_view::npos ? std::string_view() : reference.substr(end);
  }
  if (!isMadeOf(reference, ":@/")) return std::nullopt;
  return hostPart;
}

bool isSameOrigin(const http::Request& r) {
  if (!r.header.has(http::FieldName::origin)) return true;
  std::optional<std::string_view> host = urlHostPart(r.header.get(http::FieldName::origin));
  // An origin without a host ("null", an empty value) names no place the
  // request could have come from: refused.
  if (!host || host->empty()) return false;
  return websocket::asciiFoldEquals(*host, r.host);
}

}  // namespace pier::echo
