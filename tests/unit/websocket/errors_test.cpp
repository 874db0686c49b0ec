/*
 * Checks that the fixed WebSocket errors keep their kind and text and are recognised by their
 * code, not by their wording. One table feeds the comparisons, and the functions that return
 * ready-made errors are then checked against the same codes.
 */
#include "websocket/errors.hpp"

#include <gtest/gtest.h>

#include "websocket/close_status.hpp"

namespace pier::websocket {
namespace {

struct FixedErrorCase {
  WsError value;
  net::ErrorKind kind;
  const char* text;
};

constexpr FixedErrorCase fixedErrors[] = {
    {WsError::closeSent, net::ErrorKind::other, "websocket: close sent"},
    {WsError::writeTimeout, net::ErrorKind::timeout, "websocket: write timeout"},
    {WsError::readLimit, net::ErrorKind::other, "websocket: read limit exceeded"},
    {WsError::badWriteType, net::ErrorKind::other, "websocket: bad write message type"},
    {WsError::invalidControlFrame, net::ErrorKind::other, "websocket: invalid control frame"},
    {WsError::unexpectedEof, net::ErrorKind::other, "websocket: close 1006 (abnormal closure): unexpected EOF"},
    {WsError::earlyData, net::ErrorKind::other, "websocket: client sent data before handshake is complete"},
};

TEST(WebSocketErrors, HaveTheirKindsAndTextsAndAreKnownByCodeAlone) {
  for (const FixedErrorCase& c : fixedErrors) {
    net::Error error = net::fixedError(c.value);
    EXPECT_EQ(error.kind(), c.kind) << c.text;
    EXPECT_EQ(error.message(), c.text);
    // Comparing against the whole table shows that each error matches its own value and none of
    // the others.
    for (const FixedErrorCase& other : fixedErrors) EXPECT_EQ(error.is(other.value), other.value == c.value) << c.text;
    // An error made up with the same text is not the fixed one.
    EXPECT_FALSE(net::Error(c.kind, c.text).is(c.value)) << c.text;
  }
  // A write timeout also counts as a network error, which its kind in the table does not show.
  EXPECT_TRUE(writeTimeoutError().isNetwork());
  EXPECT_TRUE(closeSentError().is(WsError::closeSent));
  EXPECT_TRUE(readLimitError().is(WsError::readLimit));
}

TEST(WebSocketErrors, UnexpectedEofIsTheAbnormalClosureAsACloseReads) {
  net::Error eof = unexpectedEofError();
  EXPECT_TRUE(eof.is(WsError::unexpectedEof));
  EXPECT_EQ(eof.code(), closeAbnormal);
  // The fixed text is compared with one built from the code and reason, so the two wordings cannot
  // drift apart unnoticed.
  EXPECT_EQ(eof.message(), (CloseStatusError{closeAbnormal, "unexpected EOF"}.message()));
}

}  // namespace
}  // namespace pier::websocket
