#include "http/request_parser.hpp"

#include <algorithm>

#include "http/ascii.hpp"
#include "http/escaping.hpp"
#include "http/token_list.hpp"

namespace pier::http {

namespace {

// Every byte but the controls (below 0x20, and DEL).
constexpr ByteSet nonControlBytes = [] {
  ByteSet table{};
  for (int c = 0; c < 256; ++c) table[c] = c >= 0x20 && c != 0x7f;
  return table;
}();

// Bytes that may stand in a field value: tab too.
constexpr ByteSet valueBytes = [] {
  ByteSet table = nonControlBytes;
  table['\t'] = true;
  return table;
}();

bool hasControlByte(std::string_view text) { return !allIn(nonControlBytes, text); }

bool parseVersion(std::string_view version, Request& request) {
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.') return false;
  char major = version[5], minor = version[7];
  if (major < '0' || major > '9' || minor < '0' || minor > '9') return false;
  request.versionMajor = major - '0';
  request.versionMinor = minor - '0';
  return true;
}

bool validPortSuffix(std::string_view colonPort) {
  if (colonPort.empty()) return true;
  if (colonPort[0] != ':') return false;
  return std::all_of(colonPort.begin() + 1, colonPort.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool allowedInHost(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80) return true;
  return std::string_view("-._~!$&'()*+,;=:[]<>\"%").find(static_cast<char>(c)) != std::string_view::npos;
}

// The authority of an absolute URI: user information dropped, port checked.
bool parseAuthority(std::string_view authority, std::string& host) {
  std::size_t at = authority.rfind('@');
  std::string_view hostPart = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (!hostPart.empty() && hostPart[0] == '[') {
    std::size_t close = hostPart.rfind(']');
    if (close == std::string_view::npos || !validPortSuffix(hostPart.substr(close + 1))) return false;
  } else if (std::size_t colon = hostPart.rfind(':'); colon != std::string_view::npos) {
    if (!validPortSuffix(hostPart.substr(colon))) return false;
  }
  if (!std::all_of(hostPart.begin(), hostPart.end(),
                   [](char c) { return allowedInHost(static_cast<unsigned char>(c)); }))
    return false;
  return percentDecode(hostPart, host);
}

// The scheme before the first ":", if the text starts with one.
std::size_t schemeLength(std::string_view target, bool& bad) {
  for (std::size_t i = 0; i < target.size(); ++i) {
    char c = target[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return 0;
      continue;
    }
    if (c == ':') {
      if (i == 0) bad = true;
      return i;
    }
    return 0;
  }
  return 0;
}

void setPath(std::string_view rawPath, Url& url, bool& ok) {
  // Keep the path as sent only when its encoding carries information: a
  // path without escapes whose bytes need none is plain, and the common
  // case, so it is looked at once.
  if (rawPath.find('%') == std::string_view::npos && pathNeedsNoEscaping(rawPath)) {
    url.path.assign(rawPath);
    return;
  }
  if (!percentDecode(rawPath, url.path)) {
    ok = false;
    return;
  }
  if (escapePath(url.path) != rawPath) url.rawPath.assign(rawPath);
}

bool parseTarget(std::string_view target, Request& request) {
  Url& url = request.url;
  if (hasControlByte(target) || target.empty()) return false;
  if (request.method == "CONNECT" && target[0] != '/') {
    return parseAuthority(target, url.host);  // authority form: host and port only
  }
  if (target == "*") {
    url.path.assign(1, '*');
    return true;
  }
  bool bad = false;
  std::size_t scheme = schemeLength(target, bad);
  if (bad) return false;
  std::string_view rest = scheme > 0 ? target.substr(scheme + 1) : target;
  std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    url.rawQuery.assign(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.empty() || rest[0] != '/') return scheme > 0;  // opaque URIs have no path
  if (scheme > 0 && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    std::size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    if (slash != std::string_view::npos) authority = authority.substr(0, slash);
    if (!parseAuthority(authority, url.host)) return false;
  }
  bool ok = true;
  setPath(rest, url, ok);
  return ok;
}

constexpr ByteSet hostBytes = lettersDigitsAnd("!$%&'()*+,-.:;=[]_~");

bool validHostValue(std::string_view host) { return allIn(hostBytes, host); }

// Spaces are let through here and refused after the head ("invalid header name").
constexpr ByteSet nameBytesForNow = lettersDigitsAnd("!#$%&'*+-.^_`|~ ");

bool validFieldNameForNow(std::string_view name) { return allIn(nameBytesForNow, name); }

bool parseDecimal(std::string_view text, std::int64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  std::uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (result > static_cast<std::uint64_t>(INT64_MAX)) return false;
  value = static_cast<std::int64_t>(result);
  return true;
}

}  // namespace

void RequestHeadParser::reset(Request& request) {
  position_ = 0;
  requestLineDone_ = false;
  anyField_ = false;
  request.method.clear();
  request.target.clear();
  request.protocol.clear();
  request.versionMajor = request.versionMinor = 1;
  request.url.clear();
  request.header.clear();
  request.host.clear();
  request.contentLength = 0;
  request.closeAfterRequest = false;
  request.ambiguousFraming = false;
}

bool RequestHeadParser::parseRequestLine(std::string_view line, Request& request) {
  std::size_t firstSpace = line.find(' ');
  if (firstSpace == std::string_view::npos) return false;
  std::size_t secondSpace = line.find(' ', firstSpace + 1);
  if (secondSpace == std::string_view::npos) return false;
  request.method.assign(line.substr(0, firstSpace));
  request.target.assign(line.substr(firstSpace + 1, secondSpace - firstSpace - 1));
  request.protocol.assign(line.substr(secondSpace + 1));
  if (!isToken(request.method)) return false;
  if (!parseVersion(request.protocol, request)) return false;
  return parseTarget(request.target, request);
}

bool RequestHeadParser::parseFieldLine(std::string_view line, Request& request) {
  if (line[0] == ' ' || line[0] == '\t') {
    // An obsolete folded line continues the previous field.
    if (!anyField_) return false;
    std::string_view more = trimBlanks(line);
    if (!allIn(valueBytes, more)) return false;
    HeaderFields::Field& last = *(request.header.end() - 1);
    if (!more.empty()) {
      if (!last.value.empty()) last.value += ' ';
      last.value.append(more);
    }
    return true;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view name = line.substr(0, colon);
  std::string_view value = trimBlanks(line.substr(colon + 1));
  if (!validFieldNameForNow(name)) return false;
  if (!allIn(valueBytes, value)) return false;
  anyField_ = true;
  // A name with spaces is kept as sent and refused after the head; an empty
  // one is dropped there, but a folded line after it still has a field to
  // join.
  request.header.add(name, value);
  return true;
}

RequestHeadParser::Outcome RequestHeadParser::feed(std::string_view bytes, Request& request) {
  while (position_ < bytes.size()) {
    std::size_t newline = bytes.find('\n', position_);
    if (newline == std::string_view::npos) return {Status::needMore};
    std::string_view line = bytes.substr(position_, newline - position_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    position_ = newline + 1;
    if (!requestLineDone_) {
      requestLineDone_ = true;
      if (!parseRequestLine(line, request)) return {Status::refused, HeadError::malformed};
      continue;
    }
    if (line.empty()) {
      HeadError error = finish(request);
      if (error != HeadError::none) return {Status::refused, error};
      return {Status::complete, HeadError::none, position_};
    }
    if (!parseFieldLine(line, request)) return {Status::refused, HeadError::malformed};
  }
  return {Status::needMore};
}

namespace {

// What the head's fields say about the request, gathered in one pass over
// them. The views point into the fields' values, so they are used before
// any field is dropped (dropping moves values between slots).
struct FieldFacts {
  std::size_t hosts = 0;
  std::string_view host;  // the first Host value
  std::size_t transferEncodings = 0;
  bool lastTransferEncodingChunked = false;
  std::size_t lengths = 0;
  std::string_view firstLength;  // trimmed
  bool lengthsDiffer = false;
  bool asksClose = false;
  bool asksKeepAlive = false;
  bool invalidName = false;
};

// keepAliveCounts: whether "keep-alive" in Connection matters (HTTP/1.0).
FieldFacts gatherFacts(const HeaderFields& header, bool keepAliveCounts) {
  FieldFacts facts;
  for (const HeaderFields::Field& field : header) {
    switch (static_cast<FieldName>(field.id)) {
      case FieldName::host:
        if (facts.hosts++ == 0) facts.host = field.value;
        break;
      case FieldName::transferEncoding:
        ++facts.transferEncodings;
        facts.lastTransferEncodingChunked = asciiEqualsIgnoreCase(field.value, "chunked");
        break;
      case FieldName::contentLength: {
        const std::string_view value = trimSpaceAndLineEnds(field.value);
        if (facts.lengths++ == 0)
          facts.firstLength = value;
        else if (value != facts.firstLength)
          facts.lengthsDiffer = true;
        break;
      }
      case FieldName::connection:
        facts.asksClose = facts.asksClose || containsToken(field.value, "close");
        if (keepAliveCounts) facts.asksKeepAlive = facts.asksKeepAlive || containsToken(field.value, "keep-alive");
        break;
      default:
        // Lines with an empty name are ignored; any other name that is no
        // token refuses the request, once the other checks have passed.
        if (!field.token && !field.name.empty()) facts.invalidName = true;
        break;
    }
  }
  return facts;
}

}  // namespace

HeadError RequestHeadParser::finish(Request& request) {
  HeaderFields& header = request.header;
  const FieldFacts facts = gatherFacts(header, request.versionMajor == 1 && request.versionMinor == 0);

  if (facts.hosts > 1) return HeadError::malformed;
  const bool hostPresent = facts.hosts == 1;
  const bool hostFieldValid = validHostValue(facts.host);
  const bool hostFieldEmpty = facts.host.empty();
  request.host.assign(request.url.host.empty() ? facts.host : std::string_view(request.url.host));

  // Body framing.
  std::size_t transferEncodings = facts.transferEncodings;
  if (!request.atLeast11()) {
    // Ignored for the body, but a message smuggled past a proxy looks so.
    request.ambiguousFraming = transferEncodings > 0;
    transferEncodings = 0;
  }
  if (transferEncodings > 1 || (transferEncodings == 1 && !facts.lastTransferEncodingChunked))
    return HeadError::unsupportedTransferEncoding;
  const bool chunked = transferEncodings == 1;
  // Several equal lengths become one, trimmed.
  std::string oneLength;
  if (chunked) {
    request.ambiguousFraming = facts.lengths > 0;
    request.contentLength = -1;
  } else {
    if (facts.lengthsDiffer) return HeadError::malformed;
    if (facts.lengths > 0 && !facts.firstLength.empty()) {
      std::int64_t length = 0;
      if (!parseDecimal(facts.firstLength, length)) return HeadError::malformed;
      request.contentLength = length;
      if (facts.lengths > 1) oneLength.assign(facts.firstLength);
    } else {
      request.contentLength = 0;
    }
  }

  // Host lives in request.host, the framing fields are decided above, and
  // lines with an empty name are ignored: none of them stays in the header.
  if (!oneLength.empty()) header.set(FieldName::contentLength, oneLength);
  header.removeWhere([chunked](const HeaderFields::Field& field) {
    return field.is(FieldName::host) || field.is(FieldName::transferEncoding) || field.name.empty() ||
           (chunked && field.is(FieldName::contentLength));
  });

  if (request.versionMajor < 1) {
    request.closeAfterRequest = true;
  } else if (request.versionMajor == 1 && request.versionMinor == 0) {
    request.closeAfterRequest = facts.asksClose || !facts.asksKeepAlive;
  } else {
    request.closeAfterRequest = facts.asksClose;
  }

  bool http2Preface = request.method == "PRI" && request.url.path == "*" && request.protocol == "HTTP/2.0" &&
                      header.empty() && !hostPresent;
  if (http2Preface) {
    request.closeAfterRequest = true;
  } else if (request.versionMajor != 1) {
    return HeadError::unsupportedVersion;
  }
  if (request.atLeast11() && hostFieldEmpty && request.method != "CONNECT" && !http2Preface) {
    return HeadError::missingHost;
  }
  if (hostPresent && !hostFieldValid) return HeadError::malformedHost;
  if (facts.invalidName) return HeadError::invalidHeaderName;
  return HeadError::none;
}

}  // namespace pier::http
