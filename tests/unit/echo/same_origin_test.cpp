#include "echo/same_origin.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pier::echo {
namespace {

TEST(UrlHostPart, IsTheAuthorityWithoutUserInformationAsWritten) {
  using namespace std::string_literals;
  const std::pair<std::string, std::optional<std::string_view>> cases[] = {
      {"http://127.0.0.1:9000", "127.0.0.1:9000"},
      {"http://EXAMPLE.com", "EXAMPLE.com"},
      {"https://example.com:443/path?q=1#top", "example.com:443"},
      {"http://user:secret@example.com:8080/", "example.com:8080"},
      {"http://[::1]:9000", "[::1]:9000"},
      {"http://[::1]", "[::1]"},
      {"http://[v1.fe]", "[v1.fe]"},
      {"http://exa%41mple.com", "exa%41mple.com"},
      {"//example.com", "example.com"},
      {"http://example.com:", "example.com:"},
      {"null", ""},
      {"", ""},
      {"mailto:someone", ""},
      {"file:///tmp", ""},
      {"http://exa mple.com", std::nullopt},
      {"http://example.com:80a", std::nullopt},
      {"http://[::1", std::nullopt},
      {"http://[zz::1]", std::nullopt},
      {"http://ex%4gmple.com", std::nullopt},
      {"http://example.com%", std::nullopt},
      {"1http://example.com", std::nullopt},
      {"http://exa\x7Fmple.com", std::nullopt},
      {"http://ex<ample.com", std::nullopt},
      {"http://example.com/a b", std::nullopt},
      {"http://example.com#a#b", std::nullopt},
      {"http://us er@example.com", std::nullopt},
      {"http://\xC3\xA9xample.com", std::nullopt},
      // Found by the fuzzer: the address check once read a C string, so "[::1"
      // followed by NUL bytes passed as the address ::1.
      {"http://[::1\0\0\0\0]:9000/x?y#z"s, std::nullopt},
      {"http://[::1\0]"s, std::nullopt},
      {"http://[\0::1]"s, std::nullopt},
      {"http://[::1]:9000/x?y#z", "[::1]:9000"},
  };
  for (const auto& [value, host] : cases) EXPECT_EQ(urlHostPart(value), host) << value;
}

struct OriginCase {
  const char* origin;  // null: no Origin field at all
  const char* host;
  bool allowed;
};

TEST(IsSameOrigin, AllowsOnlyTheRequestsOwnHostAndPort) {
  const OriginCase cases[] = {
      {nullptr, "127.0.0.1:9000", true},
      {"http://127.0.0.1:9000", "127.0.0.1:9000", true},
      {"http://LOCALHOST:9000", "localhost:9000", true},
      {"https://user@localhost:9000/page", "localhost:9000", true},
      {"http://other:9000", "localhost:9000", false},
      {"http://localhost:9001", "localhost:9000", false},
      {"http://localhost", "localhost:9000", false},
      {"http://localhost:9000", "localhost", false},
      {"null", "localhost:9000", false},
      {"", "localhost:9000", false},
      {"", "", false},
      {"null", "", false},
      {"http://local host:9000", "local host:9000", false},
  };
  for (const OriginCase& c : cases) {
    http::Request r;
    r.host = c.host;
    if (c.origin != nullptr) r.header.add("Origin", c.origin);
    EXPECT_EQ(isSameOrigin(r), c.allowed) << (c.origin ? c.origin : "(none)") << " for " << c.host;
  }
  http::Request twoOrigins;
  twoOrigins.host = "localhost:9000";
  twoOrigins.header.add("Origin", "http://localhost:9000");
  twoOrigins.header.add("Origin", "http://evil");
  EXPECT_TRUE(isSameOrigin(twoOrigins));
}

}  // namespace
}  // namespace pier::echo
