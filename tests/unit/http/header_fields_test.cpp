#include "http/header_fields.hpp"

#include <gtest/gtest.h>

namespace pier::http {
namespace {

TEST(HeaderFields, TokenNamesAreCanonicalAndMatchInAnyCase) {
  HeaderFields fields;
  fields.add("content-TYPE", "text/plain");
  fields.add("x-a-b", "1");
  fields.add("X-A-B", "2");
  EXPECT_EQ(fields.begin()->name, "Content-Type");
  EXPECT_EQ((fields.begin() + 1)->name, "X-A-B");
  for (const char* asked : {"Content-Type", "content-type", "CONTENT-TYPE", "cOnTeNt-TyPe"}) {
    EXPECT_EQ(fields.get(asked), "text/plain") << asked;
    EXPECT_TRUE(fields.has(asked)) << asked;
  }
  EXPECT_EQ(fields.values("x-a-b"), (std::vector<std::string_view>{"1", "2"}));
  EXPECT_FALSE(fields.has("Content-Typ"));
  EXPECT_EQ(fields.get("Content-Typf"), "");

  fields.set("x-A-b", "3");
  EXPECT_EQ(fields.values("X-A-B"), (std::vector<std::string_view>{"3"}));
  fields.del("CONTENT-type");
  EXPECT_FALSE(fields.has("Content-Type"));
  EXPECT_EQ(fields.size(), 1u);
}

TEST(HeaderFields, ANameThatIsNoTokenMatchesOnlyItself) {
  HeaderFields fields;
  fields.add("bad name", "1");
  fields.add("Odd Name", "2");
  EXPECT_EQ(fields.begin()->name, "bad name");
  EXPECT_EQ(fields.get("bad name"), "1");
  EXPECT_EQ(fields.get("Bad Name"), "");
  EXPECT_EQ(fields.get("Odd Name"), "2");
  EXPECT_FALSE(fields.has("odd name"));
  EXPECT_TRUE(HeaderFields::nameMatches("Content-Type", "content-type"));
  EXPECT_FALSE(HeaderFields::nameMatches("A B", "a b"));
  EXPECT_TRUE(HeaderFields::nameMatches("A B", "A B"));
}

TEST(HeaderFields, ASlotReusedAfterClearStoresEachNameAfresh) {
  // Cleared fields keep their strings for the next request; what a slot held
  // before must never leak into the name stored in it next.
  const char* const rounds[][2] = {
      {"x-one", "X-One"}, {"X-ONE", "X-One"}, {"a b", "a b"}, {"A B", "A B"},
      {"x-one", "X-One"}, {"X-One", "X-One"}, {"", ""},       {"X-One", "X-One"},
  };
  HeaderFields fields;
  for (const auto& [given, stored] : rounds) {
    fields.clear();
    fields.add(given, "v");
    EXPECT_EQ(fields.begin()->name, stored) << given;
    EXPECT_EQ(fields.begin()->token, isToken(given)) << given;
  }
}

}  // namespace
}  // namespace pier::http
