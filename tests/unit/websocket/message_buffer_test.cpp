/*
 * Checks how the buffer's capacity follows the bytes actually committed. Each round asks prepare
 * for room, writes into the returned span, and calls commit to make those bytes part of the
 * message.
 */
#include "websocket/message_buffer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace pier::websocket {
namespace {

TEST(MessageBuffer, GrowsWithTheBytesThatArriveNotWithTheDeclaredLength) {
  MessageBuffer message;
  const std::size_t declared = 64u << 20;
  std::span<char> room = message.prepare(declared, declared);
  EXPECT_EQ(room.size(), MessageBuffer::initialGrowth);
  EXPECT_EQ(message.capacity(), MessageBuffer::initialGrowth);
  message.commit(room.size());
  // The first block is full, so the capacity doubles and the room returned is just the new half,
  // far below the declared 64 MiB.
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
    // SIZE_MAX removes the limit on what may still come, leaving the growth rule alone to decide
    // the capacity.
    std::span<char> room = message.prepare(1, SIZE_MAX);
    ASSERT_EQ(room.size(), 1u);
    room[0] = 'f';
    message.commit(1);
    if (message.capacity() != lastCapacity) ++growths, lastCapacity = message.capacity();
  }
  EXPECT_LE(growths, 6);
  EXPECT_LE(message.capacity(), 2 * message.size());
}

TEST(MessageBuffer, NeverGrowsPastWhatTheMessageCanStillNeedAndKeepsItsBytes) {
  MessageBuffer message;
  std::span<char> room = message.prepare(5, 5);
  ASSERT_EQ(room.size(), 5u);
  std::memcpy(room.data(), "hello", 5);
  message.commit(5);
  EXPECT_EQ(message.capacity(), 5u);
  room = message.prepare(100000, 100000);
  // Doubling 5 would give only 10, so here the growth is a whole initialGrowth on top of the bytes
  // already held.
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
