// Unmasking, UTF-8 validation and the message buffer: the byte-level pieces
// of frame reading.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "websocket/masking.hpp"
#include "websocket/message_buffer.hpp"
#include "http/utf8.hpp"

namespace pier::websocket {
namespace {

// The plain definition of masking, used as the reference: byte i is XORed with key byte (offset +
// i) % 4. With offset 3, the first byte takes key[3] and the second key[0].
std::string byteWiseXor(std::string data, const MaskKey& key, std::size_t offset) {
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(data[i] ^ key[(offset + i) % 4]);
  return data;
}

TEST(Unmask, WordWiseEqualsByteWiseForEveryLengthAndOffset) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  const MaskKey key{0xA1, 0x02, 0xF3, 0x54};
  for (std::size_t length = 0; length < 80; ++length) {
    for (std::size_t offset = 0; offset < 4; ++offset) {
      std::string data(length, '\0');
      for (char& c : data) c = static_cast<char>(random());
      std::string expected = byteWiseXor(data, key, offset);
      // Unaligned start as well: the bytes sit one past an aligned address.
      std::string shifted = " " + data;
      std::size_t next = unmask(std::span<char>(shifted.data() + 1, length), key, offset);
      EXPECT_EQ(shifted.substr(1), expected) << length << " " << offset;
      // The result is the key position for the byte after this piece: offset 3 and length 6 give 9
      // % 4 = 1.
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
  // The sizes add up to 1000, and the returned positions run 1, 0, 1, 3, 3, 0. Starting a piece at
  // position 0 instead would garble the pieces that begin at 1 or 3.
  for (std::size_t piece : {1, 7, 33, 2, 500, 457}) {
    offset = unmask(std::span<char>(data.data() + at, piece), key, offset);
    at += piece;
  }
  EXPECT_EQ(data, expected);
}

TEST(Utf8, FollowsRfc3629) {
  // Two bytes C0 AF would decode to 0x2F, which fits in one byte, ED A0 80 to U+D800, and F4 90 80
  // 80 to U+110000. The last rows are a lead byte that can only go past the range, a continuation
  // byte with no lead, a byte UTF-8 never uses, and good text ending in a cut sequence.
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"bye", true},
      {"\xC3\xA9", true},               // é
      {"\xE2\x82\xAC", true},           // €
      {"\xF0\x9F\x98\x80", true},       // emoji
      {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
      {"\xC3\x28", false},              // bad continuation
      {"\xC3", false},                  // cut short
      {"\xC0\xAF", false},              // overlong
      {"\xE0\x80\xAF", false},          // overlong
      {"\xED\xA0\x80", false},          // surrogate
      {"\xF4\x90\x80\x80", false},      // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},
      {"\xFF", false},
      {"ok\xE2\x82", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(http::isValidUtf8(text), valid) << text;
}

TEST(MessageBuffer, GrowsWithTheBytesThatArriveNotWithTheDeclaredLength) {
  MessageBuffer message;
  const std::size_t declared = 64u << 20;
  // A header can declare 64 MiB before any payload has come, so the declared length alone must not
  // decide how much memory is taken.
  std::span<char> room = message.prepare(declared, declared);
  EXPECT_EQ(room.size(), MessageBuffer::initialGrowth);
  EXPECT_EQ(message.capacity(), MessageBuffer::initialGrowth);
  message.commit(room.size());
  room = message.prepare(declared - message.size(), declared - message.size());
  // Doubles what has arrived so far.
  EXPECT_EQ(message.capacity(), 2 * MessageBuffer::initialGrowth);
  EXPECT_EQ(room.size(), MessageBuffer::initialGrowth);
}

TEST(MessageBuffer, ManySmallFragmentsGrowItGeometrically) {
  MessageBuffer message;
  int growths = 0;
  std::size_t lastCapacity = 0;
  for (int i = 0; i < 1000000; ++i) {
    // SIZE_MAX lifts the cap on what the message may still need, which leaves the growth rule
    // alone to set the capacity.
    std::span<char> room = message.prepare(1, SIZE_MAX);
    ASSERT_EQ(room.size(), 1u);
    room[0] = 'f';
    message.commit(1);
    if (message.capacity() != lastCapacity) ++growths, lastCapacity = message.capacity();
  }
  // Six capacities, each double the last, reach 32 times the first. Growing by a fixed step would
  // need more growths as the message gets longer, and copy its bytes each time.
  EXPECT_LE(growths, 6);
  EXPECT_LE(message.capacity(), 2 * message.size());
}

TEST(MessageBuffer, NeverGrowsPastWhatTheMessageCanStillNeedAndKeepsItsBytes) {
  MessageBuffer message;
  std::span<char> room = message.prepare(5, 5);
  ASSERT_EQ(room.size(), 5u);
  std::memcpy(room.data(), "hello", 5);
  message.commit(5);
  // The message can need no more than 5 bytes, so the capacity stops there instead of taking the
  // initial growth.
  EXPECT_EQ(message.capacity(), 5u);
  room = message.prepare(100000, 100000);
  // Doubling 5 would give a mere 10 bytes, so a small buffer grows by the initial growth instead,
  // and the 5 bytes already there must survive the move.
  ASSERT_EQ(message.capacity(), 5u + MessageBuffer::initialGrowth);
  EXPECT_EQ(std::string(message.bytes().data(), 5), "hello");
  EXPECT_TRUE(message.prepare(0, 10).empty());
  message.clear();
  EXPECT_TRUE(message.empty());
  message.release();
  EXPECT_EQ(message.capacity(), 0u);
}

}  // namespace
}  // namespace pier::websocket
