#pragma once
// The escapings that replies share: percent-encoding (of a path for redirect
// locations and listing links, of a handler's redirect URL) and the
// five-character HTML text escaping.

#include <string>
#include <string_view>

namespace pier::http {

enum class HexDigits { upper, lower };
// Bytes for which keep is false become %XX.
void appendPercentEncoded(std::string& out, std::string_view text, bool (*keep)(unsigned char), HexDigits digits);

// A decoded path made safe for a URL: letters, digits and
// - _ . ~ $ & + , / : ; = @ stay; every other byte becomes %XX, upper case.

void appendPathEscaped(std::string& out, std::string_view path);
std::string escapePath(std::string_view path);
// True when appendPathEscaped would copy the path unchanged.
bool pathNeedsNoEscaping(std::string_view path);
// A URL that is already encoded, as a handler gives it for a redirect: only
// bytes that cannot stand in a URL at all (0x80 and up) are escaped, so that
// the handler's own escapes and reserved characters stay as they are; the
// digits are lower case, as redirect locations have always been sent.
void appendNonAsciiEscaped(std::string& out, std::string_view url);

// & < > " ' become &amp; &lt; &gt; &#34; &#39;; every other byte is copied.
void appendHtmlEscaped(std::string& out, std::string_view text);
std::string escapeHtmlText(std::string_view text);

// Decodes %XX sequences; false when a "%" is not followed by two hex digits.
bool percentDecode(std::string_view text, std::string& out);

}  // namespace pier::http
