/*
 * Checks the content type guessed from the leading bytes of a file. Each table row pairs a byte
 * string with the type it must give, and one parameterised test runs them all, so a new signature
 * needs only a new row. Rows for near misses sit beside the matches and fall back to plain text or
 * to application/octet-stream, depending on whether the bytes look like text. A separate test
 * covers how far into the data the function looks.
 */
#include "fileserver/sniff.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pier::fileserver {
namespace {

using namespace std::string_literals;

// The bytes are a std::string because many signatures hold NUL bytes. A row with a NUL in it needs
// the s suffix on its literal, or the string would end at the first NUL.
struct SniffCase {
  std::string bytes;
  const char* type;
};

class SniffContentTypeTest : public ::testing::TestWithParam<SniffCase> {};

TEST_P(SniffContentTypeTest, MatchesTheFirstSignature) {
  EXPECT_EQ(sniffContentType(GetParam().bytes), GetParam().type);
}

constexpr const char* html = "text/html; charset=utf-8";
constexpr const char* text = "text/plain; charset=utf-8";

// Builds the start of an MP4 file: the box size as four big-endian bytes, "ftyp", then the brands.
// boxSize and total are independent, so a row can claim a box longer than its data. For mp4(24,
// "isom\0\0\0\0mp41"s, 24) the first bytes are 00 00 00 18, "isom" lands at offset 8, the version
// at 12 and "mp41" at 16, with zeros from 20 to 23.
std::string mp4(std::uint32_t boxSize, std::string brands, std::size_t total) {
  std::string b = {char(boxSize >> 24), char(boxSize >> 16), char(boxSize >> 8), char(boxSize)};
  b += "ftyp" + brands;
  // Pads with zeros when the text is shorter than total, and would cut it when longer.
  b.resize(total, '\0');
  return b;
}

// Markup may follow white space, but "%PDF-" may not. A tag also needs a blank or ">" after its
// name, so "<html", "<htmlx>" and "<br/>" stay text. The "LP" signature counts only at offset 34:
// after 33 letters it is ordinary text.
INSTANTIATE_TEST_SUITE_P(
    Signatures, SniffContentTypeTest,
    ::testing::Values(
        SniffCase{"", text}, SniffCase{" \t\r\n\f", text}, SniffCase{"   <html>", html}, SniffCase{"<HtMl ", html},
        SniffCase{"<!doctype html>", html}, SniffCase{"<htmlx>", text}, SniffCase{"<html", text},
        SniffCase{"<p>x", html}, SniffCase{"<br/>", text}, SniffCase{"<!-- c -->", html}, SniffCase{"<b>", html},
        SniffCase{"\n<?xml version", "text/xml; charset=utf-8"}, SniffCase{"<?XML", text},
        SniffCase{"%PDF-1.4", "application/pdf"}, SniffCase{"   %PDF-", text},
        SniffCase{"%!PS-Adobe-3", "application/postscript"}, SniffCase{"\xFE\xFFxy", "text/plain; charset=utf-16be"},
        SniffCase{"\xFE\xFF", text}, SniffCase{"\xFF\xFE\x00\x00"s, "text/plain; charset=utf-16le"},
        SniffCase{"\xEF\xBB\xBFhi", text}, SniffCase{"\x00\x00\x01\x00"s, "image/x-icon"},
        SniffCase{"\x00\x00\x02\x00"s, "image/x-icon"}, SniffCase{"BMxx", "image/bmp"},
        SniffCase{"GIF87a", "image/gif"}, SniffCase{"GIF89a..", "image/gif"},
        SniffCase{"RIFF\x01\x02\x03\x04WEBPVP8 "s, "image/webp"}, SniffCase{"\x89PNG\r\n\x1A\n"s, "image/png"},
        SniffCase{"\xFF\xD8\xFF\xE0"s, "image/jpeg"}, SniffCase{"FORM\0\0\0\0AIFF"s, "audio/aiff"},
        SniffCase{"ID3\x03"s, "audio/mpeg"}, SniffCase{"OggS\0"s, "application/ogg"},
        SniffCase{"MThd\0\0\0\x06"s, "audio/midi"}, SniffCase{"RIFF\0\0\0\0AVI "s, "video/avi"},
        SniffCase{"RIFF\0\0\0\0WAVE"s, "audio/wave"},
        SniffCase{mp4(16,
                      "mp42"
                      "0000",
                      16),
                  "video/mp4"},
        SniffCase{mp4(24, "isom\0\0\0\0mp41"s, 24), "video/mp4"},
        SniffCase{mp4(16,
                      "isom"
                      "mp4x",
                      16),
                  "application/octet-stream"},                       // offset 12 is the version
        SniffCase{mp4(32, "mp42", 24), "application/octet-stream"},  // box longer than the data
        SniffCase{mp4(18, "mp42", 24), "application/octet-stream"},  // not a multiple of 4
        SniffCase{"\x1A\x45\xDF\xA3"s, "video/webm"},
        SniffCase{std::string(34, '\x01') + "LP", "application/vnd.ms-fontobject"},
        SniffCase{std::string(33, 'a') + "LP", text}, SniffCase{"\x00\x01\x00\x00"s, "font/ttf"},
        SniffCase{"OTTO", "font/otf"}, SniffCase{"ttcf", "font/collection"}, SniffCase{"wOFF", "font/woff"},
        SniffCase{"wOF2", "font/woff2"}, SniffCase{"\x1F\x8B\x08"s, "application/x-gzip"},
        SniffCase{"PK\x03\x04"s, "application/zip"}, SniffCase{"Rar!\x1A\x07\x00"s, "application/x-rar-compressed"},
        SniffCase{"Rar!\x1A\x07\x01\x00"s, "application/x-rar-compressed"}, SniffCase{"\0asm"s, "application/wasm"},
        SniffCase{"\0abc"s, "application/octet-stream"},
        SniffCase{"\x1B[1mbold\x7F\xC3\x28", text},  // ESC, DEL and invalid UTF-8 are text
        SniffCase{"abc\x01"s, "application/octet-stream"}, SniffCase{"abc\x0B"s, "application/octet-stream"},
        SniffCase{"abc\x1C"s, "application/octet-stream"}));

// The NUL at index 512 is the first byte outside the window and changes nothing, while the one at
// index 511 is the last byte inside and makes the data binary.
TEST(SniffContentType, LooksAtTheFirst512BytesOnly) {
  std::string bytes(512, 'a');
  EXPECT_EQ(sniffContentType(bytes + '\0'), text);
  EXPECT_EQ(sniffContentType(std::string(511, 'a') + '\0'), "application/octet-stream");
  // Leading white space beyond the window leaves an empty, text-like rest.
  EXPECT_EQ(sniffContentType(std::string(600, ' ') + "<html>"), text);
}

}  // namespace
}  // namespace pier::fileserver
