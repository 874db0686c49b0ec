#pragma once
// The two escapings that replies share: percent-encoding of a path (redirect
// locations and listing links) and the five-character HTML text escaping.

#include <string>
#include <string_view>

namespace pier::http {

// Letters, digits and - _ . ~ $ & + , / : ; = @ stay; every other byte becomes
// %XX with upper-case hexadecimal digits.
void appendPathEscaped(std::string& out, std::string_view path);
std::string escapePath(std::string_view path);

// & < > " ' become &amp; &lt; &gt; &#34; &#39;; every other byte is copied.
void appendHtmlEscaped(std::string& out, std::string_view text);
std::string escapeHtmlText(std::string_view text);

// Decodes %XX sequences; false when a "%" is not followed by two hex digits.
bool percentDecode(std::string_view text, std::string& out);

}  // namespace pier::http
