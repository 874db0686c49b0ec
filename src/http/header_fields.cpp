#include "http/header_fields.hpp"

#include <algorithm>

namespace pier::http {

namespace {

// Writes the canonical form of a token name over out[0, name.size()) in one
// pass; false, with out partly written, when the name is not a token.
bool writeCanonical(std::string_view name, char* out) {
  bool upperNext = true;
  for (char c : name) {
    if (!isTokenCharacter(static_cast<unsigned char>(c))) return false;
    c = upperNext ? asciiUpper(c) : asciiLower(c);
    *out++ = c;
    upperNext = c == '-';
  }
  return true;
}

// The stored name as given, or canonical when it is a token. A slot reused
// from an earlier request mostly holds the very name again (handlers set
// their fields in the same order every time); since every stored name is
// canonical or no token at all, an equal one can stay as it is.
void assignName(HeaderFields::Field& field, std::string_view name) {
  if (field.name == name) return;
  field.name.resize(name.size());
  field.token = writeCanonical(name, field.name.data()) && !name.empty();
  if (!field.token) field.name.assign(name);
}

}  // namespace

bool HeaderFields::nameMatches(std::string_view stored, std::string_view wanted) {
  // Canonical forms are equal exactly when token names match without regard
  // to case; a non-token name only ever matches itself. Names are nearly
  // always asked for in the form they are stored in, so the exact comparison
  // comes first and the token check only when case alone differs.
  if (stored.size() != wanted.size()) return false;
  if (stored == wanted) return true;
  return asciiEqualsIgnoreCase(stored, wanted) && isToken(wanted);
}

std::string_view HeaderFields::get(std::string_view name) const {
  for (const Field& field : *this) {
    if (nameMatches(field.name, name)) return field.value;
  }
  return {};
}

std::vector<std::string_view> HeaderFields::values(std::string_view name) const {
  std::vector<std::string_view> found;
  forEachValue(name, [&](std::string_view value) { found.push_back(value); });
  return found;
}

bool HeaderFields::has(std::string_view name) const {
  return std::any_of(begin(), end(), [&](const Field& field) { return nameMatches(field.name, name); });
}

HeaderFields::Field& HeaderFields::appendSlot() {
  if (count_ == fields_.size()) fields_.emplace_back();
  return fields_[count_++];
}

void HeaderFields::add(std::string_view name, std::string_view value) {
  Field& field = appendSlot();
  assignName(field, name);
  field.value.assign(value);
}

void HeaderFields::set(std::string_view name, std::string_view value) {
  // Replace the first value in place and drop the others.
  Field* first = nullptr;
  for (Field& field : *this) {
    if (nameMatches(field.name, name)) {
      first = &field;
      break;
    }
  }
  if (first == nullptr) {
    add(name, value);
    return;
  }
  first->value.assign(value);
  std::size_t keep = static_cast<std::size_t>(first - fields_.data()) + 1;
  std::size_t out = keep;
  for (std::size_t i = keep; i < count_; ++i) {
    if (nameMatches(fields_[i].name, name)) continue;
    if (out != i) std::swap(fields_[out], fields_[i]);
    ++out;
  }
  count_ = out;
}

void HeaderFields::del(std::string_view name) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    if (nameMatches(fields_[i].name, name)) continue;
    if (out != i) std::swap(fields_[out], fields_[i]);
    ++out;
  }
  count_ = out;
}

}  // namespace pier::http
