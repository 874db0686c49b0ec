#pragma once
// Errors are values returned beside results. An Error is empty (no error) or
// carries a kind and a fixed message text; copies share the text.

#include <memory>
#include <string>
#include <string_view>

namespace pier::net {

enum class ErrorKind : unsigned char {
  none,
  endOfStream,  // the orderly end of a stream: text "EOF"
  network,      // a socket operation failed; text "op tcp addr: syscall: os text"
  timeout,      // a network deadline passed; counts as a network error too
  other,        // anything else: protocol errors, file errors, ...
};

class Error {
 public:
  Error() = default;
  Error(ErrorKind kind, std::string text, int code = 0);

  static Error endOfStream();
  static Error other(std::string text, int code = 0) { return Error(ErrorKind::other, std::move(text), code); }

  explicit operator bool() const { return kind_ != ErrorKind::none; }
  ErrorKind kind() const { return kind_; }
  // Errno for platform failures, a close status for WebSocket closes; 0 otherwise.
  int code() const { return code_; }
  const std::string& message() const;
  bool isNetwork() const { return kind_ == ErrorKind::network || kind_ == ErrorKind::timeout; }
  bool isEndOfStream() const { return kind_ == ErrorKind::endOfStream; }
  // Two errors are the same error when they share their text object: the
  // "first failure" rules hand out one stored error again and again.
  bool sameAs(const Error& other) const { return text_ == other.text_; }

 private:
  ErrorKind kind_ = ErrorKind::none;
  int code_ = 0;
  std::shared_ptr<const std::string> text_;
};

// The operating system's text for an errno value, as strerror gives it.
std::string osErrorText(int errnoValue);
// The same text with its first letter in lower case, the form that network
// error texts use inside "read tcp A->B: read: connection reset by peer".
std::string lowerOsErrorText(int errnoValue);

}  // namespace pier::net
