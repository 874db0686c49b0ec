// Content sniffing: the type is always one of the table's, only the first
// 512 bytes count, and "application/octet-stream" comes only for content
// that holds a binary control byte (otherwise the text rule would match).

#include <algorithm>
#include <string>

#include "fileserver/sniff.hpp"
#include "fuzz_support.hpp"

namespace {

using namespace pier;

// Every type the sniffer can return must be listed, spelled exactly with its charset, or the
// membership check below fails.
constexpr std::string_view tableTypes[] = {
    "text/html; charset=utf-8",
    "text/xml; charset=utf-8",
    "application/pdf",
    "application/postscript",
    "text/plain; charset=utf-16be",
    "text/plain; charset=utf-16le",
    "text/plain; charset=utf-8",
    "image/x-icon",
    "image/bmp",
    "image/gif",
    "image/webp",
    "image/png",
    "image/jpeg",
    "audio/aiff",
    "audio/mpeg",
    "application/ogg",
    "audio/midi",
    "video/avi",
    "audio/wave",
    "video/mp4",
    "video/webm",
    "application/vnd.ms-fontobject",
    "font/ttf",
    "font/otf",
    "font/collection",
    "font/woff",
    "font/woff2",
    "application/x-gzip",
    "application/zip",
    "application/x-rar-compressed",
    "application/wasm",
    "application/octet-stream",
};

// The gaps are deliberate: tab, LF, FF, CR and ESC (0x09, 0x0A, 0x0C, 0x0D, 0x1B) count as text,
// as does every byte from 0x20 up.
bool isBinaryControl(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string_view type = fileserver::sniffContentType(bytes);
  FUZZ_CHECK(std::find(std::begin(tableTypes), std::end(tableTypes), type) != std::end(tableTypes));

  std::string_view examined = bytes.substr(0, fileserver::sniffLength);
  FUZZ_CHECK(fileserver::sniffContentType(examined) == type);
  // Only a full window is extended, because the added 0x01 bytes then lie wholly beyond it. After
  // a shorter text they would fall inside and could rightly change the type.
  if (examined.size() == fileserver::sniffLength) {
    std::string longer(examined);
    longer.append(600, '\x01');
    FUZZ_CHECK(fileserver::sniffContentType(longer) == type);
  }

  // This holds in one direction only: content with a control byte may still get another type,
  // since a binary signature can contain one, as PNG's does with 0x1A.
  if (type == "application/octet-stream") {
    FUZZ_CHECK(std::any_of(examined.begin(), examined.end(),
                           [](char c) { return isBinaryControl(static_cast<unsigned char>(c)); }));
  }
  // Empty content has no control byte, so it counts as text.
  if (examined.empty()) FUZZ_CHECK(type == "text/plain; charset=utf-8");
  return 0;
}
