/*
 * Names a content type from a file's first bytes by trying a fixed table of signatures in order.
 * sniffContentType cuts the input to sniffLength and makes a second view without the leading white
 * space; matches then hands each signature the view its kind needs. The results are views of
 * string literals, valid as long as the process, and a generic binary type stands in when no row
 * matches.
 */
#include "fileserver/sniff.hpp"

#include <cstdint>

namespace pier::fileserver {

namespace {

using namespace std::string_view_literals;

// The kind also picks the view tested: htmlTag, afterWhiteSpace and text see the trimmed bytes,
// the others the bytes from the very start. One space before "<html>" is therefore harmless, while
// one before "GIF89a" defeats that row.
enum class SignatureKind {
  htmlTag,          // after white space, letters in any case, then " " or ">"
  afterWhiteSpace,  // after white space, exact bytes
  beginsWith,       // at the very first byte
  masked,           // at the very first byte; mask 00 positions match any byte
  mp4,              // the ftyp box rule
  text,             // no binary control bytes after white space
};

struct Signature {
  SignatureKind kind;
  // A pattern holding zero bytes needs the sv suffix, since a plain literal converted to a view
  // ends at its first zero. Where a hex escape is followed by a letter from A to F in either case,
  // the literal is split, or the escape would swallow that letter.
  std::string_view pattern;
  std::string_view mask;  // masked signatures only, as long as pattern
  std::string_view type;
};

constexpr std::string_view html = "text/html; charset=utf-8";

// Tried in order; the first match decides.
// clang-format off: one signature a row, as the table reads.
constexpr Signature signatures[] = {
    {SignatureKind::htmlTag, "<!DOCTYPE HTML", {}, html},
    {SignatureKind::htmlTag, "<HTML", {}, html},
    {SignatureKind::htmlTag, "<HEAD", {}, html},
    {SignatureKind::htmlTag, "<SCRIPT", {}, html},
    {SignatureKind::htmlTag, "<IFRAME", {}, html},
    {SignatureKind::htmlTag, "<H1", {}, html},
    {SignatureKind::htmlTag, "<DIV", {}, html},
    {SignatureKind::htmlTag, "<FONT", {}, html},
    {SignatureKind::htmlTag, "<TABLE", {}, html},
    {SignatureKind::htmlTag, "<A", {}, html},
    {SignatureKind::htmlTag, "<STYLE", {}, html},
    {SignatureKind::htmlTag, "<TITLE", {}, html},
    {SignatureKind::htmlTag, "<B", {}, html},
    {SignatureKind::htmlTag, "<BODY", {}, html},
    {SignatureKind::htmlTag, "<BR", {}, html},
    {SignatureKind::htmlTag, "<P", {}, html},
    {SignatureKind::htmlTag, "<!--", {}, html},
    {SignatureKind::afterWhiteSpace, "<?xml", {}, "text/xml; charset=utf-8"},
    {SignatureKind::beginsWith, "%PDF-", {}, "application/pdf"},
    {SignatureKind::beginsWith, "%!PS-Adobe-", {}, "application/postscript"},
    {SignatureKind::masked, "\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16be"},
    {SignatureKind::masked, "\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16le"},
    {SignatureKind::masked, "\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, "text/plain; charset=utf-8"},
    {SignatureKind::beginsWith, "\x00\x00\x01\x00"sv, {}, "image/x-icon"},
    {SignatureKind::beginsWith, "\x00\x00\x02\x00"sv, {}, "image/x-icon"},
    {SignatureKind::beginsWith, "BM", {}, "image/bmp"},
    {SignatureKind::beginsWith, "GIF87a", {}, "image/gif"},
    {SignatureKind::beginsWith, "GIF89a", {}, "image/gif"},
    {SignatureKind::masked, "RIFF\x00\x00\x00\x00WEBPVP"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"},
    {SignatureKind::beginsWith, "\x89PNG\x0D\x0A\x1A\x0A"sv, {}, "image/png"},
    {SignatureKind::beginsWith, "\xFF\xD8\xFF"sv, {}, "image/jpeg"},
    {SignatureKind::masked,
     "FORM\x00\x00\x00\x00"
     "AIFF"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    {SignatureKind::beginsWith, "ID3", {}, "audio/mpeg"},
    {SignatureKind::beginsWith, "OggS\x00"sv, {}, "application/ogg"},
    {SignatureKind::beginsWith, "MThd\x00\x00\x00\x06"sv, {}, "audio/midi"},
    {SignatureKind::masked,
     "RIFF\x00\x00\x00\x00"
     "AVI "sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
    {SignatureKind::masked, "RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "audio/wave"},
    {SignatureKind::mp4, {}, {}, "video/mp4"},
    {SignatureKind::beginsWith, "\x1A\x45\xDF\xA3"sv, {}, "video/webm"},
    {SignatureKind::masked,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00LP"sv,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
     "application/vnd.ms-fontobject"},
    {SignatureKind::beginsWith, "\x00\x01\x00\x00"sv, {}, "font/ttf"},
    {SignatureKind::beginsWith, "OTTO", {}, "font/otf"},
    {SignatureKind::beginsWith, "ttcf", {}, "font/collection"},
    {SignatureKind::beginsWith, "wOFF", {}, "font/woff"},
    {SignatureKind::beginsWith, "wOF2", {}, "font/woff2"},
    {SignatureKind::beginsWith, "\x1F\x8B\x08"sv, {}, "application/x-gzip"},
    {SignatureKind::beginsWith, "PK\x03\x04"sv, {}, "application/zip"},
    {SignatureKind::beginsWith, "Rar!\x1A\x07\x00"sv, {}, "application/x-rar-compressed"},
    {SignatureKind::beginsWith, "Rar!\x1A\x07\x01\x00"sv, {}, "application/x-rar-compressed"},
    {SignatureKind::beginsWith,
     "\x00"
     "asm"sv,
     {},
     "application/wasm"},
    {SignatureKind::text, {}, {}, "text/plain; charset=utf-8"},
};
// clang-format on

static_assert(std::size(signatures) == 51);

// matchesMasked indexes the mask by the pattern's positions, so a shorter mask would be read past
// its end. Checking the table at compile time rules that out.
constexpr bool masksFitPatterns() {
  for (const Signature& signature : signatures) {
    if (signature.kind == SignatureKind::masked && signature.mask.size() != signature.pattern.size()) return false;
  }
  return true;
}
static_assert(masksFitPatterns());
// Row 39, counted from 0, has 34 ignored bytes and then "LP", 36 in all; one zero too many or too
// few would shift the letters. A row added or removed above it moves the index used here.
static_assert(signatures[39].pattern.size() == 36);

// The vertical tab is not among these, and looksLikeText counts it as binary.
bool isWhiteSpace(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool matchesHtmlTag(std::string_view trimmed, std::string_view tag) {
  // The extra byte is the one that must follow the tag, so a file ending right after "<html" does
  // not match. It also keeps "<B" from matching "<BODY>".
  if (trimmed.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    auto expected = static_cast<unsigned char>(tag[i]);
    auto actual = static_cast<unsigned char>(trimmed[i]);
    // Clearing bit 0x20 turns 'b' (0x62) into 'B' (0x42). This is done only where the tag has a
    // letter: it would turn '1' (0x31) into 0x11, and "<H1" could never match.
    if (expected >= 'A' && expected <= 'Z') actual &= 0xDF;  // upper-case a letter
    if (actual != expected) return false;
  }
  char after = trimmed[tag.size()];
  return after == ' ' || after == '>';
}

bool matchesMasked(std::string_view bytes, std::string_view pattern, std::string_view mask) {
  // Ignored positions must still exist: a file of only FE FF fails a four-byte pattern whose last
  // two bytes are masked out.
  if (bytes.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // The mask is applied to the file's byte alone, so a pattern must hold 00 wherever its mask
    // does, or it could never match.
    if ((static_cast<unsigned char>(bytes[i]) & static_cast<unsigned char>(mask[i])) !=
        static_cast<unsigned char>(pattern[i])) {
      return false;
    }
  }
  return true;
}

// An ISO base media file whose ftyp box names an "mp4" brand.
bool matchesMp4(std::string_view bytes) {
  // Twelve bytes hold the box size, "ftyp" and the first brand.
  if (bytes.size() < 12) return false;
  // Going through unsigned char keeps bytes from 0x80 up from being sign-extended and spoiling the
  // size put together below.
  auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  const std::uint32_t boxSize = at(0) << 24 | at(1) << 16 | at(2) << 8 | at(3);
  // The whole box must lie within the bytes at hand. With a size that is a multiple of 4, each
  // brand read in the loop then stays inside them.
  if (boxSize % 4 != 0 || boxSize > bytes.size()) return false;
  if (bytes.substr(4, 4) != "ftyp") return false;
  // A box of 24 bytes has brands at 8, 16 and 20. Three letters are compared, so "mp41" and "mp42"
  // both count. A size of 8 or less leaves nothing to visit and gives false.
  for (std::size_t offset = 8; offset < boxSize; offset += 4) {
    if (offset == 12) continue;  // the minor version, not a brand
    if (bytes.substr(offset, 3) == "mp4") return true;
  }
  return false;
}

bool looksLikeText(std::string_view trimmed) {
  for (char ch : trimmed) {
    auto c = static_cast<unsigned char>(ch);
    // Tab, line feed, form feed, carriage return and escape (0x1B) pass, as does everything from
    // 0x20 up, so UTF-8 text is accepted without its encoding being checked.
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) return false;
  }
  return true;
}

bool matches(const Signature& signature, std::string_view bytes, std::string_view trimmed) {
  switch (signature.kind) {
    case SignatureKind::htmlTag:
      return matchesHtmlTag(trimmed, signature.pattern);
    case SignatureKind::afterWhiteSpace:
      return trimmed.starts_with(signature.pattern);
    case SignatureKind::beginsWith:
      return bytes.starts_with(signature.pattern);
    case SignatureKind::masked:
      return matchesMasked(bytes, signature.pattern, signature.mask);
    case SignatureKind::mp4:
      return matchesMp4(bytes);
    case SignatureKind::text:
      return looksLikeText(trimmed);
  }
  // Reached only by a value outside the enumeration; without a default case, compilers can warn
  // about a kind left out of the switch.
  return false;
}

}  // namespace

std::string_view sniffContentType(std::string_view bytes) {
  // substr clamps, so shorter input is taken whole. The mp4 rule measures its box against this cut
  // length, not the file's size.
  bytes = bytes.substr(0, sniffLength);
  std::size_t firstNonWhiteSpace = 0;
  while (firstNonWhiteSpace < bytes.size() && isWhiteSpace(static_cast<unsigned char>(bytes[firstNonWhiteSpace]))) {
    ++firstNonWhiteSpace;
  }
  const std::string_view trimmed = bytes.substr(firstNonWhiteSpace);
  // The text row has to stay last: it accepts anything free of binary control bytes and would
  // otherwise claim files such as a PDF with a plain text start. It also takes empty or all-white
  // input, whose trimmed view is empty, so an empty file is plain text.
  for (const Signature& signature : signatures) {
    if (matches(signature, bytes, trimmed)) return signature.type;
  }
  return "application/octet-stream";
}

}  // namespace pier::fileserver
