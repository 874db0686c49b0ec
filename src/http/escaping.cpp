/*
 * Percent-encodes, HTML-escapes and percent-decodes text. The percent-encoders share the loop in
 * appendPercentEncoded and differ in which bytes they keep and in the case of the digits. The
 * append functions add to the end of out, while percentDecode replaces its contents.
 */
#include "http/escaping.hpp"

#include "http/ascii.hpp"

namespace pier::http {

namespace {
// "%" is not in the set, so a path that is already encoded is encoded again: "%20" becomes
// "%2520".
constexpr ByteSet pathBytes = lettersDigitsAnd("-_.~$&+,/:;=@");

bool keepsInPath(unsigned char c) { return pathBytes[c]; }
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

void appendPercentEncoded(std::string& out, std::string_view text, bool (*keep)(unsigned char), HexDigits digits) {
  const char* hex = digits == HexDigits::upper ? "0123456789ABCDEF" : "0123456789abcdef";
  for (char ch : text) {
    // Unsigned, so that bytes from 0x80 up give table indexes of 0 to 15: 0xE9 gives 14 and 9,
    // written %E9 in upper case.
    auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}

void appendPathEscaped(std::string& out, std::string_view path) {
  appendPercentEncoded(out, path, keepsInPath, HexDigits::upper);
}

bool pathNeedsNoEscaping(std::string_view path) { return allIn(pathBytes, path); }

void appendNonAsciiEscaped(std::string& out, std::string_view url) {
  appendPercentEncoded(
      out, url, [](unsigned char c) { return c < 0x80; }, HexDigits::lower);
}

std::string escapePath(std::string_view path) {
  std::string out;
  appendPathEscaped(out, path);
  return out;
}

// Escaped text is escaped again: "&lt;" becomes "&amp;lt;".
void appendHtmlEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

std::string escapeHtmlText(std::string_view text) {
  std::string out;
  appendHtmlEscaped(out, text);
  return out;
}

bool percentDecode(std::string_view text, std::string& out) {
  if (text.find('%') == std::string_view::npos) {
    out.assign(text);
    return true;
  }
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must exist: "%41" passes with 2 < 3 and gives 4 * 16 + 1 = 65, "A", while "%4"
    // fails. On failure out keeps what was decoded so far.
    if (i + 2 >= text.size()) return false;
    int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

}  // namespace pier::http
