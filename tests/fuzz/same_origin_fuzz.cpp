// Reading the host out of an Origin value. A host part is a piece of the
// value that follows "//" and ends where the authority ends, holds only the
// characters an authority may hold, reads back as itself when put in a URL
// of its own, and a request for exactly that host passes the same-origin
// rule.

#include <string>

#include "echo/same_origin.hpp"
#include "fuzz_support.hpp"
#include "websocket/handshake_rules.hpp"

namespace {

using namespace pier;

bool authorityCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~!$&'()*+,;=%:[]").find(c) != std::string_view::npos;
}

http::Request requestFor(std::string_view host, std::string_view origin, bool withOrigin) {
  http::Request r;
  r.host = host;
  if (withOrigin) r.header.add("Origin", origin);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Choices choices(data, size);
  std::string_view requestHost = choices.piece();
  std::string_view origin = choices.rest();

  std::optional<std::string_view> host = echo::urlHostPart(origin);
  if (host && !host->empty()) {
    FUZZ_CHECK(host->data() >= origin.data() + 2 && host->data() + host->size() <= origin.data() + origin.size());
    std::size_t at = static_cast<std::size_t>(host->data() - origin.data());
    std::size_t end = at + host->size();
    // After the authority's "//" and any user information.
    FUZZ_CHECK(origin.substr(0, at).find("//") != std::string_view::npos);
    FUZZ_CHECK(origin[at - 1] == '/' || origin[at - 1] == '@');
    FUZZ_CHECK(end == origin.size() || std::string_view("/?#").find(origin[end]) != std::string_view::npos);
    FUZZ_CHECK(std::all_of(host->begin(), host->end(), authorityCharacter));

    std::string alone = "http://" + std::string(*host) + "/";
    std::optional<std::string_view> again = echo::urlHostPart(alone);
    FUZZ_CHECK(again && *again == *host);
    FUZZ_CHECK(echo::isSameOrigin(requestFor(*host, origin, true)));
    FUZZ_CHECK(echo::isSameOrigin(requestFor(fuzz::lowerAscii(*host), origin, true)));
  }

  // The rule as stated, for any request host.
  http::Request r = requestFor(requestHost, origin, true);
  bool expected = host && !host->empty() && websocket::asciiFoldEquals(*host, requestHost);
  FUZZ_CHECK(echo::isSameOrigin(r) == expected);
  FUZZ_CHECK(echo::isSameOrigin(requestFor(requestHost, origin, false)));
  return 0;
}
