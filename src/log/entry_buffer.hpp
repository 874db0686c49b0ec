#pragma once
// An entry as it is assembled: small pieces are copied into a reused scratch
// string, large operands (a received payload of many megabytes) are only
// pointed at, and the whole goes out in one gathered write. So an entry never
// needs memory in proportion to its payload.

#include <sys/uio.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pier::log {

class EntryBuffer {
 public:
  static constexpr std::size_t copyLimit = 4096;

  void clear() {
    scratch_.clear();
    pieces_.clear();
    scratchStart_ = 0;
  }
  void append(char c) { scratch_ += c; }
  void append(std::string_view text) {
    if (text.size() < copyLimit) {
      scratch_ += text;
      return;
    }
    closeScratchPiece();
    pieces_.push_back({text.data(), 0, text.size()});
    scratchStart_ = scratch_.size();
  }
  // True when every byte lies in scratch_: the entry can then be copied
  // cheaply and outlive the operands it was made from.
  bool isCopiedWhole() const { return pieces_.empty(); }
  std::string_view copiedBytes() const { return scratch_; }
  bool endsWithLineFeed() const {
    // Bytes copied after the last large operand come last; else that operand does.
    if (scratch_.size() > scratchStart_ || pieces_.empty()) return !scratch_.empty() && scratch_.back() == '\n';
    const Piece& last = pieces_.back();
    return last.external[last.length - 1] == '\n';
  }
  // The pieces in order, as buffers for writev.
  std::size_t gather(iovec* out, std::size_t most) {
    closeScratchPiece();
    std::size_t count = 0;
    for (const Piece& piece : pieces_) {
      if (count == most) break;
      const char* base = piece.external != nullptr ? piece.external : scratch_.data() + piece.offset;
      out[count++] = {const_cast<char*>(base), piece.length};
    }
    return count;
  }
  // A huge entry must not pin its memory to this thread for good.
  void trim() {
    if (scratch_.capacity() > 65536) std::string().swap(scratch_);
  }

 private:
  struct Piece {
    const char* external;  // null: the piece lies in scratch_ at offset
    std::size_t offset;
    std::size_t length;
  };
  void closeScratchPiece() {
    if (scratch_.size() > scratchStart_) pieces_.push_back({nullptr, scratchStart_, scratch_.size() - scratchStart_});
    scratchStart_ = scratch_.size();
  }
  std::string scratch_;
  std::vector<Piece> pieces_;
  std::size_t scratchStart_ = 0;  // where the copied bytes not yet in a piece begin
};

}  // namespace pier::log
