/*
 * Composes a reply head, or repeats the thread's last one when the new head differs from it only
 * in the date. compose asks holds; on a match it copies the kept text and overwrites the date
 * bytes, otherwise it runs appendReplyHead and has remember keep the result. There is one slot, so
 * a different head replaces the kept one.
 */
#include "http/reply_head_memo.hpp"

#include <cstring>

namespace pier::http {

ReplyHeadMemo& ReplyHeadMemo::ofThisThread() {
  thread_local ReplyHeadMemo memo;
  return memo;
}

bool ReplyHeadMemo::holds(const ReplyHead& head) const {
  if (!valid_ || head.http11 != http11_ || head.status != status_ || !(*head.framing == framing_)) return false;
  // The date is overwritten in place, so its length must match the kept one; its text is not
  // compared.
  if (head.framing->addDate && head.date.size() != dateSize_) return false;
  if (head.fields->size() != fieldCount_) return false;
  const Remembered* remembered = fields_.data();
  for (const HeaderFields::Field& field : *head.fields) {
    if (field.id != remembered->id || field.token != remembered->token || field.value != remembered->value) {
      return false;
    }
    if (field.id == unknownFieldId && field.name != remembered->name) return false;
    ++remembered;
  }
  return true;
}

void ReplyHeadMemo::remember(const ReplyHead& head, const std::string& text, std::size_t dateAt) {
  http11_ = head.http11;
  status_ = head.status;
  framing_ = *head.framing;
  dateSize_ = head.date.size();
  fieldCount_ = head.fields->size();
  // The vector only grows, so fieldCount_, not fields_.size(), tells how many entries belong to
  // the kept head.
  if (fields_.size() < fieldCount_) fields_.resize(fieldCount_);
  Remembered* remembered = fields_.data();
  for (const HeaderFields::Field& field : *head.fields) {
    remembered->id = field.id;
    remembered->token = field.token;
    if (field.id == unknownFieldId) remembered->name.assign(field.name);
    remembered->value.assign(field.value);
    ++remembered;
  }
  text_.assign(text);
  dateAt_ = dateAt;
  valid_ = true;
}

void ReplyHeadMemo::compose(const ReplyHead& head, std::string& out) {
  if (holds(head)) {
    out.assign(text_);
    if (dateAt_ != std::string::npos) std::memcpy(out.data() + dateAt_, head.date.data(), head.date.size());
    return;
  }
  out.clear();
  const std::size_t dateAt = appendReplyHead(out, head);
  remember(head, out, dateAt);
}

}  // namespace pier::http
