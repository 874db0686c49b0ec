#include "net/error.hpp"

#include <cctype>
#include <cstring>

namespace pier::net {

Error::Error(ErrorKind kind, std::string text, int code)
    : kind_(kind), code_(code), text_(std::make_shared<const std::string>(std::move(text))) {}

Error::Error(const ErrorDomain& domain, int value, int code)
    : kind_(domain.rows[value].kind), code_(code), row_(&domain.rows[value]) {}

namespace {

enum class StreamError { endOfStream };

constexpr ErrorDomain::Row streamErrorRows[] = {
    {ErrorKind::endOfStream, "EOF"},
};
constexpr ErrorDomain streamErrors{streamErrorRows};

const ErrorDomain& errorDomain(StreamError) { return streamErrors; }

}  // namespace

Error Error::endOfStream() { return fixedError(StreamError::endOfStream); }

std::string_view Error::message() const {
  if (row_ != nullptr) return row_->text;
  return text_ ? std::string_view(*text_) : std::string_view();
}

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
