/*
 * Answers which media type belongs to a file-name extension. The first call of typeByExtension
 * loads one table for the whole process: built-in rows go in first, then rows from the system's
 * files, which the two readers split and hand to enter. Enter checks the type's syntax, settles
 * its charset and writes both maps, one keyed by the extension as spelled and one by its lowered
 * form. A lookup tries them in that order, and each thread remembers its last answer in front of
 * that. Answers are views into the table's own strings, so the table must not change once lookups
 * begin.
 */
#include "fileserver/content_type.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>

#include "http/ascii.hpp"
#include "http/header_fields.hpp"
#include "http/utf8.hpp"

namespace pier::fileserver {

namespace {

struct MimeRow {
  std::string_view extension;
  std::string_view type;
};

// Load copies these rows into both maps without going through enter, so each extension must
// already be lower case and each text type must spell out its charset here.
constexpr MimeRow builtInRows[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
};

// The order is precedence: load stops at the first of these that opens, so a file under /usr/local
// hides the one under /usr completely.
constexpr std::array<std::string_view, 2> systemGlobFiles = {"/usr/local/share/mime/globs2", "/usr/share/mime/globs2"};
// Here the order works the other way: all that open are read, and a later path replaces what an
// earlier one said.
constexpr std::array<std::string_view, 4> systemMimeTypesFiles = {
    "/etc/mime.types", "/etc/apache2/mime.types", "/etc/apache/mime.types", "/etc/httpd/conf/mime.types"};

bool isMimeSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view skipSpace(std::string_view text) {
  while (!text.empty() && isMimeSpace(text.front())) text.remove_prefix(1);
  return text;
}

// Moves the caller's view past the token. When the first character cannot belong to one, the
// result is empty and the view stays put, which parseMediaType treats as a syntax error.
std::string_view takeToken(std::string_view& text) {
  std::size_t length = 0;
  while (length < text.size() && http::isTokenCharacter(static_cast<unsigned char>(text[length]))) ++length;
  std::string_view token = text.substr(0, length);
  text.remove_prefix(length);
  return token;
}

// A quoted string with backslash escapes; false when it is not closed.
bool skipQuotedString(std::string_view& text) {
  // Starts at 1 because the caller has already seen the opening quote at 0.
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // Steps over the escaped character, so \" does not end the string. A backslash as the last
      // character runs off the end and counts as unclosed.
      ++i;
    } else if (text[i] == '"') {
      text.remove_prefix(i + 1);
      return true;
    }
  }
  return false;
}

// The view points into the text given to parseMediaType and must not outlive it.
struct MediaType {
  std::string_view typeAndSubtype;
  bool hasCharset = false;
};

// type[/subtype] followed by any number of ";name=value" parameters (value a
// token or a quoted string); a single trailing ";" is tolerated.
std::optional<MediaType> parseMediaType(std::string_view text) {
  std::string_view rest = skipSpace(text);
  const char* begin = rest.data();
  if (takeToken(rest).empty()) return std::nullopt;
  if (!rest.empty() && rest.front() == '/') {
    rest.remove_prefix(1);
    if (takeToken(rest).empty()) return std::nullopt;
  }
  // Parsing only ever moves the front of rest within the same buffer, so the distance from begin
  // is the length of what was consumed: 9 for "text/html; charset=utf-8".
  MediaType result{std::string_view(begin, static_cast<std::size_t>(rest.data() - begin))};
  for (;;) {
    rest = skipSpace(rest);
    if (rest.empty()) return result;
    if (rest.front() != ';') return std::nullopt;
    rest = skipSpace(rest.substr(1));
    // This accepts "a/b;", while "a/b;;" fails below because the second ";" yields an empty name.
    if (rest.empty()) return result;
    std::string_view name = takeToken(rest);
    if (name.empty()) return std::nullopt;
    rest = skipSpace(rest);
    if (rest.empty() || rest.front() != '=') return std::nullopt;
    rest = skipSpace(rest.substr(1));
    if (!rest.empty() && rest.front() == '"') {
      if (!skipQuotedString(rest)) return std::nullopt;
    } else if (takeToken(rest).empty()) {
      return std::nullopt;
    }
    if (http::asciiEqualsIgnoreCase(name, "charset")) result.hasCharset = true;
  }
}

// The UTF-8 locale whose case tables lower non-ASCII extensions; null when
// the system has none, and then only A-Z are lowered.
locale_t unicodeLocale() {
  // Created once and kept for the life of the process; a failure is kept too and not tried again.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

bool isAscii(std::string_view text) {
  for (char c : text) {
    // Without the cast, a signed char would be negative for such bytes and never reach 0x80.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string lowerCaseExtension(std::string_view extension) {
  std::string out;
  out.reserve(extension.size());
  locale_t locale = isAscii(extension) ? nullptr : unicodeLocale();
  for (std::size_t i = 0; i < extension.size();) {
    char32_t codePoint = 0;
    // Without a locale the length is 0, so the branch below copies a multi-byte character through
    // byte by byte, unchanged.
    std::size_t length = locale ? http::decodeUtf8(extension, i, codePoint) : 0;
    if (length <= 1) {
      // ASCII, or a byte that is not valid UTF-8: kept (lowered if a letter).
      out += http::asciiLower(extension[i]);
      ++i;
      continue;
    }
    // The lowered character may take a different number of bytes, so the input advances by its own
    // length. For example, U+00C9 becomes U+00E9.
    http::appendUtf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(codePoint), locale)));
    i += length;
  }
  return out;
}

void MimeTypeTable::enter(std::string_view extension, std::string_view type) {
  // A malformed type leaves both maps as they were, so an earlier entry for the extension
  // survives.
  auto media = parseMediaType(type);
  if (!media) return;
  std::string stored;
  if (type.starts_with("text/") && !media->hasCharset) {
    // Only this branch lowers the type: "text/CSV" is stored as "text/csv; charset=utf-8", while
    // other types keep their spelling.
    stored = lowerCaseExtension(media->typeAndSubtype);
    stored += "; charset=utf-8";
  } else {
    stored = type;
  }
  // Spellings that differ only in case share this key, and the last one entered holds it. The
  // exact map keeps them apart, so ".C" and ".c" can still have different types. This line copies
  // the string, so it must come before the move below.
  lowerCase_.insert_or_assign(lowerCaseExtension(extension), stored);
  exact_.insert_or_assign(std::string(extension), std::move(stored));
}

// Lines "weight:type:*.ext[:flags]", ordered by weight: the first word for an
// extension wins, and the built-in rows win over all of them.
void MimeTypeTable::readGlobFile(std::FILE* file) {
  // getline allocates this buffer and may move it as it grows, so views into a line are good only
  // until the next read. It is freed once, after the loop.
  char* line = nullptr;
  std::size_t capacity = 0;
  ssize_t length;
  while ((length = ::getline(&line, &capacity, file)) >= 0) {
    std::string_view text(line, static_cast<std::size_t>(length));
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (text.ends_with('\r')) text.remove_suffix(1);

    std::array<std::string_view, 3> fields;
    std::size_t count = 0;
    for (std::size_t start = 0; count < fields.size(); ++count) {
      std::size_t colon = text.find(':', start);
      if (colon == std::string_view::npos) {
        // The break skips the loop's own increment, so the last field is counted here.
        // "50:text/plain:*.txt" ends with a count of 3; with a third colon the loop stops by
        // itself and the flags after it are dropped.
        fields[count++] = text.substr(start);
        break;
      }
      fields[count] = text.substr(start, colon - start);
      start = colon + 1;
    }
    if (count < 3 || fields[0].empty() || fields[0].front() == '#') continue;
    std::string_view glob = fields[2];
    // Needs at least one character after "*.", and the dot stays in the key: "*.tar.gz" gives
    // ".tar.gz".
    if (glob.size() < 3 || !glob.starts_with("*.")) continue;
    std::string_view extension = glob.substr(1);
    // What is left must be a literal suffix, since the maps compare whole strings and cannot match
    // a pattern.
    if (extension.find_first_of("?*[") != std::string_view::npos) continue;
    // A row whose type enter rejected left no key here, so a later row may still supply the
    // extension.
    if (exact_.find(extension) != exact_.end()) continue;
    enter(extension, fields[1]);
  }
  std::free(line);
}

// Lines "type ext ext ..."; later lines and later files replace earlier ones.
void MimeTypeTable::readMimeTypesFile(std::FILE* file) {
  char* line = nullptr;
  std::size_t capacity = 0;
  ssize_t length;
  std::string extension;
  while ((length = ::getline(&line, &capacity, file)) >= 0) {
    std::string_view rest(line, static_cast<std::size_t>(length));
    // Captures rest by reference, so each call continues where the last one stopped; an empty
    // field means the line is used up.
    auto nextField = [&rest]() {
      while (!rest.empty() && isMimeSpace(rest.front())) rest.remove_prefix(1);
      std::size_t end = 0;
      while (end < rest.size() && !isMimeSpace(rest[end])) ++end;
      std::string_view field = rest.substr(0, end);
      rest.remove_prefix(end);
      return field;
    };
    std::string_view type = nextField();
    if (type.empty() || type.front() == '#') continue;
    // A field beginning with "#" ends the line: "text/html html htm # pages" enters ".html" and
    // ".htm". Nothing checks for existing keys here, so these files replace built-in rows too.
    for (std::string_view field = nextField(); !field.empty() && field.front() != '#'; field = nextField()) {
      extension.assign(1, '.');
      extension += field;
      enter(extension, type);
    }
  }
  std::free(line);
}

MimeTypeTable MimeTypeTable::load(std::span<const std::string_view> globFiles,
                                  std::span<const std::string_view> mimeTypesFiles) {
  MimeTypeTable table;
  // These must be in place before a glob file is read, because readGlobFile skips extensions it
  // finds already present.
  for (const MimeRow& row : builtInRows) {
    table.exact_.emplace(row.extension, row.type);
    table.lowerCase_.emplace(row.extension, row.type);
  }
  // The path is copied because fopen needs a terminating zero, which a view does not promise. The
  // "e" keeps the descriptor from being inherited by a program the process executes.
  auto openFile = [](std::string_view path) { return std::fopen(std::string(path).c_str(), "re"); };
  for (std::string_view path : globFiles) {
    if (std::FILE* file = openFile(path)) {
      table.readGlobFile(file);
      std::fclose(file);
      return table;
    }
  }
  for (std::string_view path : mimeTypesFiles) {
    if (std::FILE* file = openFile(path)) {
      table.readMimeTypesFile(file);
      std::fclose(file);
    }
  }
  return table;
}

std::string_view MimeTypeTable::lookup(std::string_view extension) const {
  if (extension.empty()) return {};
  if (auto found = exact_.find(extension); found != exact_.end()) return found->second;

  // Short ASCII extensions are lowered on the stack: no allocation per lookup.
  char shortLower[32];
  // Lowering byte by byte is only right for ASCII; other text, or more than 32 bytes, takes the
  // allocating path below.
  if (extension.size() <= sizeof shortLower && isAscii(extension)) {
    for (std::size_t i = 0; i < extension.size(); ++i) shortLower[i] = http::asciiLower(extension[i]);
    auto found = lowerCase_.find(std::string_view(shortLower, extension.size()));
    return found == lowerCase_.end() ? std::string_view() : std::string_view(found->second);
  }
  auto found = lowerCase_.find(lowerCaseExtension(extension));
  return found == lowerCase_.end() ? std::string_view() : std::string_view(found->second);
}

std::string_view typeByExtension(std::string_view extension) {
  // Filled once, by the first caller, while the others wait; then only read.
  // Never destroyed, so that lookups on other threads stay valid while the
  // process exits.
  static const MimeTypeTable* const table =
      new MimeTypeTable(MimeTypeTable::load(systemGlobFiles, systemMimeTypesFiles));
  // This thread's last question and its answer, which points into the table
  // and so stays valid: requests for one kind of file after another skip
  // hashing. Only this plain call reads or writes it.
  struct LastLookup {
    // A fresh record has length 0 and would otherwise match an empty extension before anything was
    // stored.
    bool asked = false;
    char extension[16] = {};
    std::size_t length = 0;
    std::string_view type;
  };
  thread_local LastLookup last;
  if (last.asked && std::string_view(last.extension, last.length) == extension) return last.type;
  std::string_view type = table->lookup(extension);
  // A longer extension is answered but not remembered, and the previous answer stays usable. An
  // unknown extension is remembered with its empty type.
  if (extension.size() <= sizeof last.extension) {
    std::copy(extension.begin(), extension.end(), last.extension);
    last.length = extension.size();
    last.type = type;
    last.asked = true;
  }
  return type;
}

}  // namespace pier::fileserver
