#pragma once
// What a connection has decided to send and not yet sent, in order: bytes
// copied into its write buffer, views of bytes that stay put until the queue
// is flushed (the reply head in the workspace, the reply body buffer, a
// handler's large piece, literals), and at the end an optional range of a
// file. Plain bookkeeping over the connection's own memory: the one flush
// that writes it all lives in ConnectionState.

#include <asio/buffer.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace pier::http {

struct FileRange {
  int descriptor = -1;
  std::int64_t offset = 0;
  std::int64_t count = 0;
};

class OutputQueue {
 public:
  // Pieces of one gathered write; a queue that would need more is flushed first.
  static constexpr std::size_t maxPieces = 8;

  // The write buffer the copies go to: the connection's own, for as long as
  // the queue is used.
  void attach(char* buffer, std::size_t capacity);

  // Copies the bytes into the write buffer; false, with nothing copied, when
  // they do not fit, a piece is missing or a file range ends the queue.
  bool copy(std::string_view bytes);
  bool canCopy(std::size_t count) const;
  // Queues a view of the bytes, which must stay unchanged until the flush;
  // false, with nothing queued, when no piece is left. A view that begins
  // where the view before it ends joins it.
  bool refer(std::string_view bytes);
  bool canRefer() const { return count_ < maxPieces && file_.count == 0; }
  std::size_t freePieces() const { return file_.count == 0 ? maxPieces - count_ : 0; }
  // A file range to send after the bytes; nothing may be queued after it.
  void sendFile(const FileRange& range) { file_ = range; }

  std::span<const asio::const_buffer> pieces() const { return {pieces_.data(), count_}; }
  const FileRange& file() const { return file_; }
  bool empty() const { return count_ == 0 && file_.count == 0; }
  // After the flush: everything queued has been sent (or failed).
  void clear();

 private:
  std::array<asio::const_buffer, maxPieces> pieces_{};
  std::size_t count_ = 0;
  char* buffer_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t fill_ = 0;
  bool lastIsCopy_ = false;  // the last piece ends at the write buffer's fill
  FileRange file_;
};

}  // namespace pier::http
