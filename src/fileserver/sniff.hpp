#pragma once
// Content sniffing: the media type of a file whose name gives none, judged
// from its first bytes by an ordered table of signatures.

#include <cstddef>
#include <string_view>

namespace pier::fileserver {

// At most this many leading bytes are examined.
inline constexpr std::size_t sniffLength = 512;

// Never empty: "application/octet-stream" when nothing else matches.
std::string_view sniffContentType(std::string_view bytes);

}  // namespace pier::fileserver
