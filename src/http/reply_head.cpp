#include "http/reply_head.hpp"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include "http/ascii.hpp"
#include "http/status_text.hpp"

namespace pier::http {

namespace {

void appendStatusLine(std::string& out, bool http11, int status) {
  out += http11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  std::string_view phrase = reasonPhrase(status);
  if (phrase.empty()) {
    char padded[64];
    int length = std::snprintf(padded, sizeof padded, "%03d status code %d", status, status);
    out.append(padded, static_cast<std::size_t>(length));
  } else {
    char code[16];
    auto end = std::to_chars(code, code + sizeof code, status).ptr;
    out.append(code, end);
    out += ' ';
    out += phrase;
  }
  out += "\r\n";
}

// A field value as it may go on the wire: outer white space goes, and line
// ends inside become spaces (mended after the copy: they are rare).
std::string_view wireValue(std::string_view value) { return trimSpaceAndLineEnds(value); }

char* putCleanValue(char* out, std::string_view value) {
  std::memcpy(out, value.data(), value.size());
  const bool hasLineEnd = std::memchr(value.data(), '\r', value.size()) != nullptr ||
                          std::memchr(value.data(), '\n', value.size()) != nullptr;
  if (hasLineEnd) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
    }
  }
  return out + value.size();
}

char* put(char* out, std::string_view bytes) {
  std::memcpy(out, bytes.data(), bytes.size());
  return out + bytes.size();
}

bool omitted(const Framing& framing, const HeaderFields::Field& field) {
  return (framing.omitContentType && field.is(FieldName::contentType)) ||
         (framing.omitContentLength && field.is(FieldName::contentLength)) ||
         (framing.omitTransferEncoding && field.is(FieldName::transferEncoding)) ||
         (framing.omitConnection && field.is(FieldName::connection));
}

void appendField(std::string& out, FieldName name, std::string_view value) {
  out += fieldNameText(name);
  out += ": ";
  out += value;
  out += "\r\n";
}

// Ids sort as their names do, so two known fields compare by id.
bool sortsBefore(const HeaderFields::Field& a, const HeaderFields::Field& b) {
  if (a.id != unknownFieldId && b.id != unknownFieldId) return a.id < b.id;
  return a.name < b.name;
}

// The handler's fields, sorted by name; equal names keep their order. Names
// that are not tokens never go out. The string grows once, to the exact
// size, and each piece is copied into place.
void appendHandlerFields(std::string& out, const HeaderFields& fields, const Framing& framing) {
  std::array<const HeaderFields::Field*, 64> small;
  std::vector<const HeaderFields::Field*> large;
  const HeaderFields::Field** sorted = small.data();
  if (fields.size() > small.size()) {
    large.resize(fields.size());
    sorted = large.data();
  }
  std::size_t count = 0;
  std::size_t bytes = 0;
  for (const HeaderFields::Field& field : fields) {
    if (!field.token || omitted(framing, field)) continue;
    sorted[count++] = &field;
    bytes += field.name.size() + wireValue(field.value).size() + 4;  // ": " and CR LF
  }
  // An insertion sort: stable, and a handful of fields need no scratch memory.
  for (std::size_t i = 1; i < count; ++i) {
    const HeaderFields::Field* field = sorted[i];
    std::size_t j = i;
    for (; j > 0 && sortsBefore(*field, *sorted[j - 1]); --j) sorted[j] = sorted[j - 1];
    sorted[j] = field;
  }
  const std::size_t start = out.size();
  out.resize(start + bytes);
  char* next = out.data() + start;
  for (std::size_t i = 0; i < count; ++i) {
    next = put(next, sorted[i]->name);
    next = put(next, ": ");
    next = putCleanValue(next, wireValue(sorted[i]->value));
    next = put(next, "\r\n");
  }
}

}  // namespace

std::size_t appendReplyHead(std::string& out, const ReplyHead& head) {
  const Framing& framing = *head.framing;
  appendStatusLine(out, head.http11, head.status);
  appendHandlerFields(out, *head.fields, framing);
  std::size_t dateAt = std::string::npos;
  if (framing.addDate) {
    dateAt = out.size() + fieldNameText(FieldName::date).size() + 2;  // after "Date: "
    appendField(out, FieldName::date, head.date);
  }
  if (framing.addContentLength) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, framing.declaredLength).ptr;
    appendField(out, FieldName::contentLength, std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  if (!framing.addedConnection.empty()) appendField(out, FieldName::connection, framing.addedConnection);
  if (framing.chunked) out += "Transfer-Encoding: chunked\r\n";
  out += "\r\n";
  return dateAt;
}

}  // namespace pier::http
