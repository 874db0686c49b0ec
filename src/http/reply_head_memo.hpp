#pragma once
// The last reply head a thread composed, with what it was composed from, so
// that the same head is not composed again: a file served again and again
// gets the same status, fields and framing every time, and only the Date
// differs, which is written over its place. The head's bytes are those
// appendReplyHead writes; the memo only spares the work.
//
// Per thread, and used only inside a plain call: the head is copied into
// the connection's own text before anything is awaited.

#include <cstdint>
#include <string>
#include <vector>

#include "http/reply_head.hpp"

namespace pier::http {

class ReplyHeadMemo {
 public:
  // Writes the head into out (which it replaces), from the memo when the
  // head is the last one but for its date, composed afresh otherwise.
  void compose(const ReplyHead& head, std::string& out);

  static ReplyHeadMemo& ofThisThread();

 private:
  struct Remembered {
    std::uint8_t id = unknownFieldId;
    bool token = false;
    std::string name;  // for a name without an id
    std::string value;
  };
  bool holds(const ReplyHead& head) const;
  void remember(const ReplyHead& head, const std::string& text, std::size_t dateAt);

  bool valid_ = false;
  bool http11_ = true;
  int status_ = 0;
  Framing framing_;
  std::size_t dateSize_ = 0;
  std::vector<Remembered> fields_;
  std::size_t fieldCount_ = 0;
  std::string text_;
  std::size_t dateAt_ = std::string::npos;
};

}  // namespace pier::http
