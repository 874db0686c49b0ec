#pragma once
// Removing the client's masking (RFC 6455 section 5.3): payload byte i of a
// frame is XORed with key[i mod 4].

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace pier::websocket {

using MaskKey = std::array<std::uint8_t, 4>;

// Unmasks bytes in place, starting at key position offset (0 to 3), and
// gives the key position for the byte after them, so that a payload read in
// pieces unmasks as if it had come whole.
std::size_t unmask(std::span<char> bytes, const MaskKey& key, std::size_t offset);

}  // namespace pier::websocket
