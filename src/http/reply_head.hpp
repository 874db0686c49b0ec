#pragma once
// The reply head as bytes: status line, the handler's fields sorted by name,
// then the fields the service adds (Date, Content-Length, Connection,
// Transfer-Encoding), then the blank line. Pure: it only appends to the
// caller's string, which is the connection's own (its bytes may still be on
// their way out while other connections run).

#include <string>
#include <string_view>

#include "http/header_fields.hpp"
#include "http/reply_framing.hpp"

namespace pier::http {

struct ReplyHead {
  bool http11 = true;  // the status line's version
  int status = 200;
  const HeaderFields* fields = nullptr;  // the handler's fields
  const Framing* framing = nullptr;      // what the framing adds and leaves out
  std::string_view date;                 // the Date value, when the framing adds one
};

// Appends the head; gives where in out the Date value the framing adds
// begins (npos when it adds none).
std::size_t appendReplyHead(std::string& out, const ReplyHead& head);

}  // namespace pier::http
