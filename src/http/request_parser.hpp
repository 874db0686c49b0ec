#pragma once
// The request-head parser: a pure function over the bytes received so far.
// It is fed the same growing byte prefix again and again and resumes where it
// stopped, so a head that arrives in many pieces is still read only once. A
// complete line that is malformed is refused at once, before the rest of the
// head arrives.

#include <cstddef>
#include <string_view>

#include "http/request.hpp"

namespace pier::http {

// Why a head was refused; each has its own fixed reply (see bad_request.hpp).
enum class HeadError {
  none,
  malformed,                    // plain "400 Bad Request"
  unsupportedTransferEncoding,  // 501
  unsupportedVersion,           // 505 "unsupported protocol version"
  missingHost,                  // 400 "missing required Host header"
  malformedHost,                // 400 "malformed Host header"
  invalidHeaderName,            // 400 "invalid header name"
};

class RequestHeadParser {
 public:
  enum class Status { needMore, complete, refused };
  struct Outcome {
    Status status;
    HeadError error = HeadError::none;
    std::size_t headLength = 0;  // bytes of the head, blank line included
  };

  // Starts a new head; the request is cleared (its storage kept).
  void reset(Request& request);
  // bytes: every byte received for this head so far (a stable, growing prefix).
  Outcome feed(std::string_view bytes, Request& request);

 private:
  bool parseRequestLine(std::string_view line, Request& request);
  bool parseFieldLine(std::string_view line, Request& request);
  HeadError finish(Request& request);

  std::size_t position_ = 0;
  bool requestLineDone_ = false;
  bool anyField_ = false;
};

}  // namespace pier::http
