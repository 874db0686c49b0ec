/*
 * Checks the rules that decide whether an HTTP request may become a WebSocket connection, from the
 * small matching helpers up to the full verdict. Most tests walk a table of inputs and expected
 * results, and attach the input or case name to a failure. Requests are built in memory by adding
 * header fields, so no socket is involved. The last test combines token matching, method, version,
 * origin and key checks, and compares both the status and the exact reason text.
 */
#include "websocket/handshake_rules.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace pier::websocket {
namespace {

using Fields = std::initializer_list<std::pair<const char*, const char*>>;

// Fields are added one by one in the order given, so a name listed twice reaches the header as two
// field lines; the cases with repeated keys rely on this.
http::Request requestWith(Fields fields, const char* method = "GET") {
  http::Request r;
  r.method = method;
  r.host = "127.0.0.1:9000";
  for (auto [name, value] : fields) r.header.add(name, value);
  return r;
}

TEST(AsciiFoldEquals, FoldsOnlyAsciiLetters) {
  // Unequal lengths are tried both ways round, so a prefix never counts as a match. The bytes 0x89
  // and 0xA9 that end the two accented letters also differ by 32, so folding by flipping that bit
  // without checking for a letter would wrongly make them equal.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"", "", true},
      {"Upgrade", "uPGRADE", true},
      {"upgrade", "upgrades", false},
      {"upgrades", "upgrade", false},
      {"h2c", "H2C", true},
      {"a-b", "A_b", false},
      {"\xC3\x89", "\xC3\xA9", false},  // É and é: no folding beyond ASCII
      {"\xC3\xA9", "\xC3\xA9", true},
      {"[", "{", false},  // 0x5B and 0x7B differ by 32 but are not letters
      {"@", "`", false},
  };
  for (auto [a, b, equal] : cases) EXPECT_EQ(asciiFoldEquals(a, b), equal) << a << " vs " << b;
}

// Each element of values becomes its own Connection field line; an empty list means the request
// has no such field at all.
struct TokenCase {
  std::vector<const char*> values;
  bool found;
};

TEST(HeaderHasToken, ReadsCommaSeparatedTokensAcrossFieldLines) {
  // A value is read from left to right and given up at its first malformed element, but a match
  // found before that point stands. So "close, upgrade," succeeds despite the trailing comma,
  // while "keep-alive x, upgrade" fails before the token is reached.
  const TokenCase cases[] = {
      {{"Upgrade"}, true},
      {{"keep-alive, Upgrade"}, true},
      {{"keep-alive,Upgrade"}, true},
      {{" \tupgrade \t"}, true},
      {{"keep-alive", "Upgrade"}, true},
      {{", Upgrade"}, false},    // the empty first element ends this value
      {{"upgrade;q=1"}, false},  // a parameter after the token
      {{"\"upgrade\""}, false},  // no quoted strings
      {{"upgrade x"}, false},
      {{"keep-alive x, upgrade"}, false},
      {{"keep-alive x", "upgrade"}, true},  // the next field line is examined anew
      {{"upgraded"}, false},
      {{""}, false},
      {{}, false},
      {{"close, upgrade,"}, true},
  };
  for (const TokenCase& c : cases) {
    http::Request r;
    for (const char* value : c.values) r.header.add("Connection", value);
    std::string shown;
    // The brackets make surrounding blanks and the split into field lines visible when a case
    // fails.
    for (const char* value : c.values) shown += std::string("[") + value + "]";
    EXPECT_EQ(headerHasToken(r, http::FieldName::connection, "upgrade"), c.found) << shown;
  }
  // The second add leaves the first value in place, and the differently cased name still lands in
  // the same field. The unusable "websocket/13" therefore must not hide the token in the later
  // line.
  http::Request r;
  r.header.add("Upgrade", "websocket/13");
  EXPECT_FALSE(headerHasToken(r, http::FieldName::upgrade, "websocket"));
  r.header.add("upgrade", "h2c, WebSocket");
  EXPECT_TRUE(headerHasToken(r, http::FieldName::upgrade, "websocket"));
}

TEST(WebSocketKey, MustBeTheBase64OfSixteenBytesWithItsCompletion) {
  // Sixteen bytes encode to 22 characters plus "==", 24 in all. Those 22 characters carry 132 bits
  // for 128 bits of data, which leaves four spare; a final B instead of A sets only a spare bit.
  // Several refused keys are also 24 characters long, so checking the length alone would let them
  // through.
  const std::pair<const char*, bool> cases[] = {
      {"dGhlIHNhbXBsZSBub25jZQ==", true},      {"AAAAAAAAAAAAAAAAAAAAAA==", true},
      {"AAAAAAAAAAAAAAAAAAAAAB==", true},  // unused low bits of the 22nd character are not looked at
      {"+/+/+/+/+/+/+/+/+/+/+w==", true},      {"dGhlIHNhbXBsZSBub25jZQ", false},    // no completion
      {"dGhlIHNhbXBsZSBub25jZQ=", false},      {"dGhlIHNhbXBsZSBub25j", false},      // 15 bytes
      {"dGhlIHNhbXBsZSBub25jZQ==AAAA", false}, {"dGhlIHNhbXBsZSBub25jZWU=", false},  // 17 bytes
      {"dGhlIHNhbXBsZSBub25jZ===", false},     {"dGhlIHNhbXBsZSBub25j=Q==", false},  // misplaced completion
      {"dGhlIHNhbXBsZSBub25jZ-==", false},                                           // not the standard alphabet
      {"dGhlIHNhbXBsZSBub25jZ_==", false},     {" dGhlIHNhbXBsZSBub25jZQ==", false},
      {"dGhlIHNhbXBsZ SBub25jZQ=", false},     {"", false},
  };
  for (auto [key, valid] : cases) EXPECT_EQ(isValidWebSocketKey(key), valid) << key;
}

TEST(AcceptValue, IsTheWorkedExampleOfTheRfc) {
  EXPECT_EQ(acceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  char reply[acceptReplySize + 16];
  std::size_t size = writeAcceptReply("dGhlIHNhbXBsZSBub25jZQ==", reply);
  // The size is asserted before it is used to build a string from reply. It adds up as 34 for the
  // status line, 20 and 21 for the next two lines, 52 for the accept line with its 28-character
  // value, and 2 for the blank line.
  ASSERT_EQ(size, 129u);
  EXPECT_EQ(std::string(reply, size),
            "HTTP/1.1 101 Switching Protocols\r\n"
            "Upgrade: websocket\r\n"
            "Connection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
            "\r\n");
}

bool refuseEveryOrigin(const http::Request&) { return false; }

// The reason texts are compared whole, prefix included, so any change of wording in the verdicts
// has to be repeated here.
const char* const connectionReason =
    "websocket: the client is not using the websocket protocol: 'upgrade' token not found in 'Connection' header";
const char* const upgradeReason =
    "websocket: the client is not using the websocket protocol: 'websocket' token not found in 'Upgrade' header";
const char* const methodReason = "websocket: the client is not using the websocket protocol: request method is not GET";
// The lower-case s in 'Sec-Websocket-Version' is part of the expected text, although the requests
// spell the field Sec-WebSocket-Version.
const char* const versionReason = "websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header";
const char* const originReason = "websocket: request origin not allowed by UpgradeConfig.originCheck";
const char* const keyReason =
    "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header must be Base64 encoded value of 16-byte in "
    "length";

// A status of 0 with an empty reason means the upgrade is accepted. The fields member refers to
// its pairs without owning them, so a case must not be kept beyond the table it is written in.
struct VerdictCase {
  const char* name;
  Fields fields;
  const char* method;
  bool originAllowed;
  int status;
  const char* reason;
};

// Naming std::pair in each element lets auto deduce the same type as Fields. At namespace scope
// the underlying array lasts for the whole program, so the cases can share it.
constexpr auto good = {std::pair{"Connection", "Upgrade"}, std::pair{"Upgrade", "websocket"},
                       std::pair{"Sec-WebSocket-Version", "13"},
                       std::pair{"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};

TEST(CheckUpgradeRequest, TestsRunInTheirFixedOrder) {
  // Requests that break several rules show which one is reported first. A POST without upgrade
  // fields gets 400 for Connection, not 405; a POST lacking only version and key gets 405; a
  // refused origin gives 403 even though the key is missing too.
  const VerdictCase cases[] = {
      {"all good", good, "GET", true, 0, ""},
      {"plain GET", {}, "GET", true, 400, connectionReason},
      {"POST without upgrade fields", {}, "POST", true, 400, connectionReason},
      {"no Upgrade", {{"Connection", "upgrade"}}, "GET", true, 400, upgradeReason},
      {"POST with every field", good, "POST", true, 405, methodReason},
      {"lower-case get", good, "get", true, 405, methodReason},
      {"no version", {{"Connection", "upgrade"}, {"Upgrade", "websocket"}}, "POST", true, 405, methodReason},
      {"version 8",
       {{"Connection", "upgrade"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Version", "8"}},
       "GET",
       true,
       400,
       versionReason},
      {"version 13.0",
       {{"Connection", "upgrade"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Version", "13.0"}},
       "GET",
       true,
       400,
       versionReason},
      {"versions 8 and 13",
       {{"Connection", "upgrade"},
        {"Upgrade", "websocket"},
        {"Sec-WebSocket-Version", "8, 13"},
        {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}},
       "GET",
       true,
       0,
       ""},
      {"refused origin before a bad key",
       {{"Connection", "upgrade"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Version", "13"}},
       "GET",
       false,
       403,
       originReason},
      {"no key",
       {{"Connection", "upgrade"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Version", "13"}},
       "GET",
       true,
       400,
       keyReason},
      {"only the first key counts",
       {{"Connection", "upgrade"},
        {"Upgrade", "websocket"},
        {"Sec-WebSocket-Version", "13"},
        {"Sec-WebSocket-Key", "short"},
        {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}},
       "GET",
       true,
       400,
       keyReason},
  };
  for (const VerdictCase& c : cases) {
    UpgradeConfig config;
    // Otherwise originCheck stays as UpgradeConfig sets it up, and the accepted cases then pass
    // with no Origin field in the request.
    if (!c.originAllowed) config.originCheck = refuseEveryOrigin;
    HandshakeVerdict verdict = checkUpgradeRequest(config, requestWith(c.fields, c.method));
    EXPECT_EQ(verdict.status, c.status) << c.name;
    EXPECT_EQ(verdict.reason.message(), c.reason) << c.name;
  }
}

}  // namespace
}  // namespace pier::websocket
