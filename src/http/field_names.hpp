#pragma once
// The header fields pier itself reads or writes, as ids with their names in
// one table: code that means a known field says which by id, and the name is
// spelled here alone. Names are in canonical form, the form HeaderFields
// stores token names in, so a stored name is the field exactly when it
// equals the table's text.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace pier::http {

// In the order of their names, so that ids sort as the names do (reply
// heads list their fields sorted by name).
enum class FieldName : std::uint8_t {
  acceptRanges,
  connection,
  contentEncoding,
  contentLength,
  contentRange,
  contentType,
  date,
  etag,
  expect,
  host,
  ifMatch,
  ifModifiedSince,
  ifNoneMatch,
  ifRange,
  ifUnmodifiedSince,
  lastModified,
  location,
  origin,
  range,
  secWebSocketKey,
  secWebSocketVersion,
  transferEncoding,
  upgrade,
  xContentTypeOptions,
};

struct FieldNameRow {
  FieldName id;
  std::string_view text;
};

// Row i is the id of value i.
inline constexpr FieldNameRow fieldNameRows[] = {
    {FieldName::acceptRanges, "Accept-Ranges"},
    {FieldName::connection, "Connection"},
    {FieldName::contentEncoding, "Content-Encoding"},
    {FieldName::contentLength, "Content-Length"},
    {FieldName::contentRange, "Content-Range"},
    {FieldName::contentType, "Content-Type"},
    {FieldName::date, "Date"},
    {FieldName::etag, "Etag"},
    {FieldName::expect, "Expect"},
    {FieldName::host, "Host"},
    {FieldName::ifMatch, "If-Match"},
    {FieldName::ifModifiedSince, "If-Modified-Since"},
    {FieldName::ifNoneMatch, "If-None-Match"},
    {FieldName::ifRange, "If-Range"},
    {FieldName::ifUnmodifiedSince, "If-Unmodified-Since"},
    {FieldName::lastModified, "Last-Modified"},
    {FieldName::location, "Location"},
    {FieldName::origin, "Origin"},
    {FieldName::range, "Range"},
    {FieldName::secWebSocketKey, "Sec-Websocket-Key"},
    {FieldName::secWebSocketVersion, "Sec-Websocket-Version"},
    {FieldName::transferEncoding, "Transfer-Encoding"},
    {FieldName::upgrade, "Upgrade"},
    {FieldName::xContentTypeOptions, "X-Content-Type-Options"},
};

inline constexpr std::size_t fieldNameCount = std::size(fieldNameRows);

static_assert(
    [] {
      for (std::size_t i = 0; i < fieldNameCount; ++i) {
        if (static_cast<std::size_t>(fieldNameRows[i].id) != i) return false;
      }
      return true;
    }(),
    "row i of the field name table holds the id of value i");

static_assert(
    [] {
      for (std::size_t i = 1; i < fieldNameCount; ++i) {
        if (!(fieldNameRows[i - 1].text < fieldNameRows[i].text)) return false;
      }
      return true;
    }(),
    "field ids sort as their names do");

// The canonical name of a field, such as "Content-Length".
constexpr std::string_view fieldNameText(FieldName name) { return fieldNameRows[static_cast<std::size_t>(name)].text; }

// The id of a name in canonical form, or none: a name is looked up once,
// when it is stored, among the few of its length.
namespace detail {
inline constexpr std::size_t longestFieldName = 32;
struct NamesByLength {
  std::uint32_t ids[longestFieldName + 1] = {};  // bit i: id i has that length
};
inline constexpr NamesByLength namesByLength = [] {
  NamesByLength table;
  for (std::size_t i = 0; i < fieldNameCount; ++i) table.ids[fieldNameRows[i].text.size()] |= 1u << i;
  return table;
}();
static_assert(fieldNameCount <= 32, "one bit per id");
}  // namespace detail

inline constexpr std::uint8_t unknownFieldId = 0xFF;

constexpr std::uint8_t fieldIdOf(std::string_view canonical) {
  if (canonical.size() > detail::longestFieldName) return unknownFieldId;
  for (std::uint32_t ids = detail::namesByLength.ids[canonical.size()]; ids != 0; ids &= ids - 1) {
    const int id = __builtin_ctz(ids);
    if (fieldNameRows[id].text == canonical) return static_cast<std::uint8_t>(id);
  }
  return unknownFieldId;
}

}  // namespace pier::http
