#pragma once
// A case-insensitive map from field name to its values in arrival order.
// Names are kept in canonical form (content-type -> Content-Type) when they
// are made of token characters, as sent otherwise. Storage is reused across
// requests on one connection: clear() keeps every string's capacity.
//
// The fields pier itself knows are asked for by id (FieldName); any other
// name, a handler's or a test's, by its text.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/ascii.hpp"
#include "http/field_names.hpp"

namespace pier::http {

class HeaderFields {
 public:
  struct Field {
    std::string name;
    std::string value;
    bool token = false;                // the name is a token, and so in canonical form
    std::uint8_t id = unknownFieldId;  // the FieldName of a known name, found when it was stored

    bool is(FieldName wanted) const { return id == static_cast<std::uint8_t>(wanted); }
  };

  std::string_view get(std::string_view name) const;  // first value, or ""
  std::vector<std::string_view> values(std::string_view name) const;
  bool has(std::string_view name) const;
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void del(std::string_view name);

  std::string_view get(FieldName id) const;
  std::vector<std::string_view> values(FieldName id) const;
  bool has(FieldName id) const;
  void set(FieldName id, std::string_view value);
  void add(FieldName id, std::string_view value);
  void del(FieldName id);

  void clear() {
    first_ = count_ = 0;
    present_ = 0;
  }

  std::size_t size() const { return count_ - first_; }
  bool empty() const { return count_ == first_; }
  const Field* begin() const { return fields_.data() + first_; }
  const Field* end() const { return fields_.data() + count_; }
  Field* begin() { return fields_.data() + first_; }
  Field* end() { return fields_.data() + count_; }

  // Calls visit(value) for every value of the name, in order.
  template <typename Visit>
  void forEachValue(std::string_view name, Visit visit) const {
    for (const Field& field : *this) {
      if (nameMatches(field.name, name)) visit(std::string_view(field.value));
    }
  }
  template <typename Visit>
  void forEachValue(FieldName id, Visit visit) const {
    if (!mayHave(id)) return;
    for (const Field& field : *this) {
      if (field.is(id)) visit(std::string_view(field.value));
    }
  }

  // Drops the fields for which match(field) is true; the others keep their
  // order. The kept ones move towards the end and the dropped ones stay in
  // the slots before them, unused until the set is cleared: a field dropped
  // from the front (a request's Host, which clients send first) so leaves
  // every slot where it was, and the next request's fields on the
  // connection find their names in place, with no canonical form to write.
  template <typename Match>
  void removeWhere(Match match) {
    std::size_t out = count_;
    for (std::size_t i = count_; i-- > first_;) {
      if (match(fields_[i])) continue;
      if (--out != i) std::swap(fields_[out], fields_[i]);
    }
    first_ = out;
    notePresentIds();
  }

  static bool nameMatches(std::string_view stored, std::string_view wanted);

 private:
  Field& appendSlot();
  // The shared bodies of the by-name and by-id operations; match(field)
  // says whether a field is the one asked for.
  template <typename Match>
  const Field* firstWhere(Match match) const;
  template <typename Match>
  bool setWhere(Match match, std::string_view value);
  // Drops the matching fields from the slot start on (an index of fields_).
  template <typename Match>
  void removeFrom(std::size_t start, Match match) {
    std::size_t out = start;
    for (std::size_t i = start; i < count_; ++i) {
      if (match(fields_[i])) continue;
      if (out != i) std::swap(fields_[out], fields_[i]);
      ++out;
    }
    count_ = out;
    notePresentIds();
  }

  // A bit per known id: set when some field may have the id, so that the
  // many lookups of fields a request or reply does not have (the
  // preconditions, Range, Expect, the framing fields) answer without a scan.
  static constexpr std::uint32_t bitOf(FieldName id) { return std::uint32_t{1} << static_cast<unsigned>(id); }
  static_assert(std::size(fieldNameRows) <= 32, "a bit per known field name");
  bool mayHave(FieldName id) const { return (present_ & bitOf(id)) != 0; }
  void notePresent(std::uint8_t id) {
    if (id != unknownFieldId) present_ |= bitOf(static_cast<FieldName>(id));
  }
  // After fields were dropped: the bits of those that are left.
  void notePresentIds() {
    present_ = 0;
    for (const Field& field : *this) notePresent(field.id);
  }

  // The fields are the slots [first_, count_); those before first_ were
  // dropped by removeWhere, and those after count_ wait for reuse.
  std::vector<Field> fields_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  std::uint32_t present_ = 0;
};

}  // namespace pier::http
