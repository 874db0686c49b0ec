#pragma once
// The fixed errors of the WebSocket layer: an enumeration whose rows hold
// their kinds and texts, so that a stored first failure is recognised by its
// code with error.is(WsError::closeSent), whichever copy is held.

#include "net/error.hpp"

namespace pier::websocket {

enum class WsError {
  // A close frame has gone out; nothing more may be written.
  closeSent,
  // SendControl could not start its frame before its deadline. A timeout of
  // the network layer, so that the automatic pong treats it like one.
  writeTimeout,
  // A message (or a length field) larger than this side accepts.
  readLimit,
  badWriteType,
  invalidControlFrame,
  // The stream ended before a close frame: the close 1006 "unexpected EOF",
  // with the text a CloseStatusError of that code and reason has.
  unexpectedEof,
  // The client sent frames before it could have seen the 101 reply.
  earlyData,
};

const net::ErrorDomain& errorDomain(WsError);

inline net::Error closeSentError() { return net::fixedError(WsError::closeSent); }
inline net::Error writeTimeoutError() { return net::fixedError(WsError::writeTimeout); }
inline net::Error readLimitError() { return net::fixedError(WsError::readLimit); }
inline net::Error badWriteTypeError() { return net::fixedError(WsError::badWriteType); }
inline net::Error invalidControlFrameError() { return net::fixedError(WsError::invalidControlFrame); }
// Carries its close status as the code, like every received close.
net::Error unexpectedEofError();

}  // namespace pier::websocket
