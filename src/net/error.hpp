#pragma once
// Errors are values returned beside results. An Error is empty (no error),
// one of a module's fixed errors, or carries a kind and a text made at the
// time (a platform failure with the address and the system's words); copies
// share the text.
//
// A module names its fixed errors in an enumeration and keeps their kinds
// and texts in a table, an ErrorDomain, found through errorDomain(value) by
// argument-dependent lookup. Such an error is made with fixedError(value)
// and recognised with error.is(value), by code, whichever copy is held.

#include <concepts>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace pier::net {

enum class ErrorKind : unsigned char {
  none,
  endOfStream,  // the orderly end of a stream: text "EOF"
  network,      // a socket operation failed; text "op tcp addr: syscall: os text"
  timeout,      // a network deadline passed; counts as a network error too
  other,        // anything else: protocol errors, file errors, ...
};

// One module's fixed errors: row i is the enumeration's value i.
struct ErrorDomain {
  struct Row {
    ErrorKind kind;
    std::string_view text;
  };
  std::span<const Row> rows;
};

template <typename Enum>
concept FixedErrorCode = std::is_enum_v<Enum> && requires(Enum value) {
  { errorDomain(value) } -> std::same_as<const ErrorDomain&>;
};

class Error {
 public:
  Error() = default;
  Error(ErrorKind kind, std::string text, int code = 0);
  // Row value of a domain, with an optional code (an errno, a close status).
  Error(const ErrorDomain& domain, int value, int code = 0);

  static Error endOfStream();
  static Error other(std::string text, int code = 0) { return Error(ErrorKind::other, std::move(text), code); }

  explicit operator bool() const { return kind_ != ErrorKind::none; }
  ErrorKind kind() const { return kind_; }
  // Errno for platform failures, a close status for WebSocket closes; 0 otherwise.
  int code() const { return code_; }
  std::string_view message() const;
  bool isNetwork() const { return kind_ == ErrorKind::network || kind_ == ErrorKind::timeout; }
  bool isEndOfStream() const { return kind_ == ErrorKind::endOfStream; }
  // Whether this is the fixed error value of its module.
  template <FixedErrorCode Enum>
  bool is(Enum value) const {
    return row_.get() == &errorDomain(value).rows[static_cast<std::size_t>(value)];
  }
  // Two errors are the same error when they are the same fixed error or
  // share their text object: the "first failure" rules hand out one stored
  // error again and again.
  bool sameAs(const Error& other) const { return kind_ == other.kind_ && row_ == other.row_; }

 private:
  ErrorKind kind_ = ErrorKind::none;
  int code_ = 0;
  // A fixed error's row in its module's table, held without an owner; or
  // the row of a text made at the time, owned and shared by the copies.
  std::shared_ptr<const ErrorDomain::Row> row_;
};

template <FixedErrorCode Enum>
Error fixedError(Enum value, int code = 0) {
  return Error(errorDomain(value), static_cast<int>(value), code);
}

// The operating system's text for an errno value, as strerror gives it.
std::string osErrorText(int errnoValue);
// The same text with its first letter in lower case, the form that network
// error texts use inside "read tcp A->B: read: connection reset by peer".
std::string lowerOsErrorText(int errnoValue);

}  // namespace pier::net
