#pragma once
// What reaches a terminal only as text to print. Clients' bytes (paths,
// WebSocket payloads, close reasons) go into the log as they came; on a
// terminal, bytes that make it do something other than print would let any
// client retitle the window, recolour or erase what is shown, move the
// cursor or write the clipboard. Those bytes are written as \xNN instead
// (lower-case hex, one escape per byte):
// - the C0 controls but line feed and tab (carriage return and backspace
//   too: they overwrite what is shown), and DEL;
// - the C1 controls U+0080 to U+009F, which UTF-8 writes as C2 80 to C2 9F;
// - every byte that is not part of valid UTF-8 (a lone 0x9b is a control
//   on some terminals): stray continuation bytes, overlong forms,
//   surrogates, values past U+10FFFF, and sequences cut short.
// Everything else, backslashes included, is copied as it is.

#include <string>
#include <string_view>

namespace pier::log {

// Escapes one entry fed in parts of any size: a UTF-8 sequence split
// between two parts is judged whole.
class TerminalEscaper {
 public:
  // Appends the escaped form of bytes to out; the start of a sequence that
  // the bytes end in the middle of is held for the next part.
  void feed(std::string_view bytes, std::string& out);
  // The entry has ended: what is held was cut short, and is escaped.
  void finish(std::string& out);

 private:
  // Escapes whole sequences from the start of bytes, up to the first one
  // that begins at stopFrom or later; gives how many bytes were taken. With
  // atEnd false it stops before a sequence that is cut short.
  static std::size_t escape(std::string_view bytes, bool atEnd, std::size_t stopFrom, std::string& out);

  char held_[3] = {};
  std::size_t heldCount_ = 0;
};

// The escaped form of a whole entry.
std::string escapeForTerminal(std::string_view bytes);

}  // namespace pier::log
