/*
 * Pins the exact output of the path, redirect and HTML escapers.
 */
#include "http/escaping.hpp"

#include <gtest/gtest.h>

namespace pier::http {
namespace {

TEST(Escaping, PathAndHtml) {
  EXPECT_EQ(escapePath("/a b?c#%\xC3\xA9/-_.~$&+,:;=@"), "/a%20b%3Fc%23%25%C3%A9/-_.~$&+,:;=@");
  std::string redirect;
  // The existing %20 is not escaped again, and the new escapes use lower-case hex, unlike
  // escapePath.
  appendNonAsciiEscaped(redirect, "/a%20b?q=\xC3\xA9&x");
  EXPECT_EQ(redirect, "/a%20b?q=%c3%a9&x");
  EXPECT_EQ(escapeHtmlText("<i>\"q\" & 'a'"), "&lt;i&gt;&#34;q&#34; &amp; &#39;a&#39;");
}

}  // namespace
}  // namespace pier::http
