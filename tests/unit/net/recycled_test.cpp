// The memory of a connection's objects is reused by the next connection of
// the same thread, and objects of another class never share it.

#include "net/recycled.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace pier::net {
namespace {

struct Small : Recycled<Small> {
  int value = 1;
};
struct Large : Recycled<Large> {
  char bytes[512] = {};
};

TEST(Recycled, TheNextObjectOfAThreadTakesTheMemoryOfTheLast) {
  void* first = nullptr;
  {
    auto small = std::make_unique<Small>();
    first = small.get();
  }
  auto again = std::make_unique<Small>();
  EXPECT_EQ(again.get(), first);
  EXPECT_EQ(again->value, 1);  // constructed afresh
  auto large = std::make_unique<Large>();
  EXPECT_NE(static_cast<void*>(large.get()), first);
}

}  // namespace
}  // namespace pier::net
