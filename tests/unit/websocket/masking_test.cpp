/*
 * Compares unmask with a plain byte-at-a-time XOR that serves as the reference. It covers short
 * lengths at every key position, then a payload unmasked in pieces.
 */
#include "websocket/masking.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>

namespace pier::websocket {
namespace {

std::string byteWiseXor(std::string data, const MaskKey& key, std::size_t offset) {
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(data[i] ^ key[(offset + i) % 4]);
  return data;
}

TEST(Unmask, LaneWiseEqualsByteWiseForEveryLengthAndOffset) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  const MaskKey key{0xA1, 0x02, 0xF3, 0x54};
  for (std::size_t length = 0; length < 200; ++length) {
    for (std::size_t offset = 0; offset < 4; ++offset) {
      std::string data(length, '\0');
      for (char& c : data) c = static_cast<char>(random());
      std::string expected = byteWiseXor(data, key, offset);
      // Unaligned start as well: the bytes sit one past an aligned address.
      std::string shifted = " " + data;
      std::size_t next = unmask(std::span<char>(shifted.data() + 1, length), key, offset);
      EXPECT_EQ(shifted.substr(1), expected) << length << " " << offset;
      EXPECT_EQ(next, (offset + length) % 4);
    }
  }
}

TEST(Unmask, PiecesCarryTheKeyPosition) {
  const MaskKey key{1, 2, 3, 4};
  std::string data(1000, 'x');
  std::string expected = byteWiseXor(data, key, 0);
  std::size_t offset = 0;
  std::size_t at = 0;
  // The pieces add up to 1000 bytes. The offset handed from call to call goes 1, 0, 1, 3, 3, 0, so
  // pieces also start in the middle of the key.
  for (std::size_t piece : {1, 7, 33, 2, 500, 457}) {
    offset = unmask(std::span<char>(data.data() + at, piece), key, offset);
    at += piece;
  }
  EXPECT_EQ(data, expected);
}

}  // namespace
}  // namespace pier::websocket
