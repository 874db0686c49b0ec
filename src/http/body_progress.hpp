#pragma once
// How far a request body has been read: the plain state that the body
// stream keeps and that the reply's framing consults (is a body left unread,
// is a 100-continue still owed, can what is left be skipped).

#include <cstdint>

namespace pier::http {

struct BodyProgress {
  enum class Mode { none, length, chunked };

  Mode mode = Mode::none;
  std::int64_t remaining = 0;  // of a declared length
  bool sawEnd = true;
  bool failed = false;
  bool expectedContinue = false;  // the client asked for 100-continue

  bool hasBody() const { return mode != Mode::none; }
  // Bytes of a declared length still unread; -1 for chunked bodies.
  std::int64_t declaredRemaining() const { return mode == Mode::length ? remaining : -1; }
};

}  // namespace pier::http
