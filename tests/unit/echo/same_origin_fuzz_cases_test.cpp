// Inputs the fuzzer found, kept so that they stay fixed.
#include <gtest/gtest.h>

#include <string>

#include "echo/same_origin.hpp"

namespace pier::echo {
namespace {

TEST(UrlHostPartFuzzCases, AnIpLiteralWithANulInsideIsNoHost) {
  // The address check reads a C string: "[::1" followed by NUL bytes once
  // passed as the address ::1.
  using namespace std::string_literals;
  const std::string cases[] = {
      "http://[::1\0\0\0\0]:9000/x?y#z"s,
      "http://[::1\0]"s,
      "http://[\0::1]"s,
  };
  for (const std::string& origin : cases) EXPECT_EQ(urlHostPart(origin), std::nullopt);
  EXPECT_EQ(urlHostPart("http://[::1]:9000/x?y#z"), "[::1]:9000");
}

}  // namespace
}  // namespace pier::echo
