#pragma once
// The fixed error values of the WebSocket layer. Each is made once and the
// same value is handed out on every later call, so a stored first failure can
// be recognised with Error::sameAs.

#include "net/error.hpp"

namespace pier::websocket {

// A close frame has gone out; nothing more may be written.
const net::Error& closeSentError();
// SendControl could not start its frame before its deadline. A timeout of the
// network layer, so that the automatic pong treats it like one.
const net::Error& writeTimeoutError();
// A message (or a length field) larger than this side accepts.
const net::Error& readLimitError();
const net::Error& badWriteTypeError();
const net::Error& invalidControlFrameError();
// The stream ended before a close frame: the close 1006 "unexpected EOF".
const net::Error& unexpectedEofError();

}  // namespace pier::websocket
