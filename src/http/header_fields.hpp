#pragma once
// A case-insensitive map from field name to its values in arrival order.
// Names are kept in canonical form (content-type -> Content-Type) when they
// are made of token characters, as sent otherwise. Storage is reused across
// requests on one connection: clear() keeps every string's capacity.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "http/ascii.hpp"

namespace pier::http {

class HeaderFields {
 public:
  struct Field {
    std::string name;
    std::string value;
    bool token = false;  // the name is a token, and so in canonical form
  };

  std::string_view get(std::string_view name) const;  // first value, or ""
  std::vector<std::string_view> values(std::string_view name) const;
  bool has(std::string_view name) const;
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void del(std::string_view name);
  void clear() { count_ = 0; }

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const Field* begin() const { return fields_.data(); }
  const Field* end() const { return fields_.data() + count_; }
  Field* begin() { return fields_.data(); }
  Field* end() { return fields_.data() + count_; }

  // Calls visit(value) for every value of the name, in order.
  template <typename Visit>
  void forEachValue(std::string_view name, Visit visit) const {
    for (const Field& field : *this) {
      if (nameMatches(field.name, name)) visit(std::string_view(field.value));
    }
  }

  static bool nameMatches(std::string_view stored, std::string_view wanted);

 private:
  Field& appendSlot();

  std::vector<Field> fields_;
  std::size_t count_ = 0;
};

}  // namespace pier::http
