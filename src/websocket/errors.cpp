#include "websocket/errors.hpp"

#include "websocket/close_status.hpp"

namespace pier::websocket {

const net::Error& closeSentError() {
  static const net::Error error = net::Error::other("websocket: close sent");
  return error;
}

const net::Error& writeTimeoutError() {
  static const net::Error error(net::ErrorKind::timeout, "websocket: write timeout");
  return error;
}

const net::Error& readLimitError() {
  static const net::Error error = net::Error::other("websocket: read limit exceeded");
  return error;
}

const net::Error& badWriteTypeError() {
  static const net::Error error = net::Error::other("websocket: bad write message type");
  return error;
}

const net::Error& invalidControlFrameError() {
  static const net::Error error = net::Error::other("websocket: invalid control frame");
  return error;
}

const net::Error& unexpectedEofError() {
  static const net::Error error = CloseStatusError{closeAbnormal, "unexpected EOF"}.toError();
  return error;
}

}  // namespace pier::websocket
