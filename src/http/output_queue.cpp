/*
 * Gathers output as an ordered list of pieces for one write, mixing copied bytes with views.
 * Copies fill the attached buffer from the front, and lastIsCopy_ tells whether the next copy may
 * lengthen the last piece or must start one. Space in the buffer comes back only with clear().
 */
#include "http/output_queue.hpp"

#include <cstring>

namespace pier::http {

void OutputQueue::attach(char* buffer, std::size_t capacity) {
  buffer_ = buffer;
  capacity_ = capacity;
  clear();
}

bool OutputQueue::canCopy(std::size_t count) const {
  if (file_.count != 0 || count > capacity_ - fill_) return false;
  // Growing the last piece takes no new one, so a copy can still succeed with all 8 in use.
  return lastIsCopy_ || count_ < maxPieces;
}

bool OutputQueue::copy(std::string_view bytes) {
  if (bytes.empty()) return true;
  if (!canCopy(bytes.size())) return false;
  std::memcpy(buffer_ + fill_, bytes.data(), bytes.size());
  if (lastIsCopy_) {
    // Contiguous with the piece before: it grows.
    asio::const_buffer& last = pieces_[count_ - 1];
    last = asio::const_buffer(last.data(), last.size() + bytes.size());
  } else {
    pieces_[count_++] = asio::const_buffer(buffer_ + fill_, bytes.size());
    lastIsCopy_ = true;
  }
  fill_ += bytes.size();
  return true;
}

bool OutputQueue::refer(std::string_view bytes) {
  if (bytes.empty()) return true;
  if (!canRefer()) return false;
  if (count_ > 0 && !lastIsCopy_) {
    // Bytes that begin where the piece before ends (a head put just before
    // the body that follows it) join it.
    asio::const_buffer& last = pieces_[count_ - 1];
    if (static_cast<const char*>(last.data()) + last.size() == bytes.data()) {
      last = asio::const_buffer(last.data(), last.size() + bytes.size());
      return true;
    }
  }
  pieces_[count_++] = asio::const_buffer(bytes.data(), bytes.size());
  // The next copy must open its own piece, or its bytes would be sent ahead of this view.
  lastIsCopy_ = false;
  return true;
}

void OutputQueue::clear() {
  count_ = 0;
  fill_ = 0;
  lastIsCopy_ = false;
  file_ = FileRange();
}

}  // namespace pier::http
