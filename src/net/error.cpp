#include "net/error.hpp"

#include <cctype>
#include <cstring>

namespace pier::net {

namespace {

// A text made at the time, with the row that points into it.
struct MadeText {
  explicit MadeText(ErrorKind kind, std::string made) : text(std::move(made)), row{kind, text} {}
  const std::string text;
  const ErrorDomain::Row row;
};

std::shared_ptr<const ErrorDomain::Row> madeRow(ErrorKind kind, std::string text) {
  auto made = std::make_shared<const MadeText>(kind, std::move(text));
  return std::shared_ptr<const ErrorDomain::Row>(made, &made->row);
}

}  // namespace

Error::Error(ErrorKind kind, std::string text, int code)
    : kind_(kind), code_(code), row_(madeRow(kind, std::move(text))) {}

// The table lives as long as the process: an owner-less pointer, which
// copies without touching a count.
Error::Error(const ErrorDomain& domain, int value, int code)
    : kind_(domain.rows[value].kind), code_(code), row_(std::shared_ptr<void>(), &domain.rows[value]) {}

namespace {

enum class StreamError { endOfStream };

constexpr ErrorDomain::Row streamErrorRows[] = {
    {ErrorKind::endOfStream, "EOF"},
};
constexpr ErrorDomain streamErrors{streamErrorRows};

const ErrorDomain& errorDomain(StreamError) { return streamErrors; }

}  // namespace

Error Error::endOfStream() { return fixedError(StreamError::endOfStream); }

std::string_view Error::message() const { return row_ ? row_->text : std::string_view(); }

std::string osErrorText(int errnoValue) {
  char scratch[256];
  // The GNU strerror_r returns a pointer that may or may not be scratch.
  const char* text = strerror_r(errnoValue, scratch, sizeof scratch);
  return text;
}

std::string lowerOsErrorText(int errnoValue) {
  std::string text = osErrorText(errnoValue);
  if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
      (text.size() < 2 || !std::isupper(static_cast<unsigned char>(text[1])))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

}  // namespace pier::net
