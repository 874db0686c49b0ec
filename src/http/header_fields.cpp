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
  field.id = field.token ? fieldIdOf(field.name) : unknownFieldId;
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

template <typename Match>
const HeaderFields::Field* HeaderFields::firstWhere(Match match) const {
  for (const Field& field : *this) {
    if (match(field)) return &field;
  }
  return end();
}

// Replaces the first value in place and drops the others; false when there
// is none to replace.
template <typename Match>
bool HeaderFields::setWhere(Match match, std::string_view value) {
  const Field* first = firstWhere(match);
  if (first == end()) return false;
  const auto index = static_cast<std::size_t>(first - fields_.data());
  fields_[index].value.assign(value);
  removeFrom(index + 1, match);
  return true;
}

HeaderFields::Field& HeaderFields::appendSlot() {
  if (count_ == fields_.size()) fields_.emplace_back();
  return fields_[count_++];
}

namespace {

auto named(std::string_view name) {
  return [name](const HeaderFields::Field& field) { return HeaderFields::nameMatches(field.name, name); };
}

auto known(FieldName id) {
  return [id](const HeaderFields::Field& field) { return field.is(id); };
}

}  // namespace

std::string_view HeaderFields::get(std::string_view name) const {
  const Field* field = firstWhere(named(name));
  return field == end() ? std::string_view() : std::string_view(field->value);
}

std::string_view HeaderFields::get(FieldName id) const {
  if (!mayHave(id)) return {};
  const Field* field = firstWhere(known(id));
  return field == end() ? std::string_view() : std::string_view(field->value);
}

std::vector<std::string_view> HeaderFields::values(std::string_view name) const {
  std::vector<std::string_view> found;
  forEachValue(name, [&](std::string_view value) { found.push_back(value); });
  return found;
}

std::vector<std::string_view> HeaderFields::values(FieldName id) const {
  std::vector<std::string_view> found;
  forEachValue(id, [&](std::string_view value) { found.push_back(value); });
  return found;
}

bool HeaderFields::has(std::string_view name) const { return firstWhere(named(name)) != end(); }

bool HeaderFields::has(FieldName id) const { return mayHave(id) && firstWhere(known(id)) != end(); }

void HeaderFields::add(std::string_view name, std::string_view value) {
  Field& field = appendSlot();
  assignName(field, name);
  field.value.assign(value);
  notePresent(field.id);
}

void HeaderFields::add(FieldName id, std::string_view value) {
  // The table's names are canonical tokens already, and a reused slot that
  // has the id holds the name.
  Field& field = appendSlot();
  if (!field.is(id)) {
    field.name.assign(fieldNameText(id));
    field.token = true;
    field.id = static_cast<std::uint8_t>(id);
  }
  field.value.assign(value);
  notePresent(field.id);
}

void HeaderFields::set(std::string_view name, std::string_view value) {
  if (!setWhere(named(name), value)) add(name, value);
}

void HeaderFields::set(FieldName id, std::string_view value) {
  if (!mayHave(id) || !setWhere(known(id), value)) add(id, value);
}

void HeaderFields::del(std::string_view name) { removeWhere(named(name)); }

void HeaderFields::del(FieldName id) {
  if (mayHave(id)) removeWhere(known(id));
}

}  // namespace pier::http
