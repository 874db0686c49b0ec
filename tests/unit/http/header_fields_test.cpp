/*
 * Exercises the header field list through its two ways of naming a field, by text and by known id,
 * which must reach the same entries. Names that are valid tokens are stored in canonical case and
 * match in any case; other names are kept as given and match exactly. Several tests reuse a list
 * after clearing or dropping fields, since old slots must not affect what is stored next. The last
 * test runs a long mix of operations against a plain vector of pairs and compares both after each
 * step.
 */
#include "http/header_fields.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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
  // Both spellings were added as separate fields; values returns them in arrival order.
  EXPECT_EQ(fields.values("x-a-b"), (std::vector<std::string_view>{"1", "2"}));
  EXPECT_FALSE(fields.has("Content-Typ"));
  // Same length as the stored name but a different last letter, so a match on length or prefix
  // alone would fail here.
  EXPECT_EQ(fields.get("Content-Typf"), "");

  // Replaces both earlier values with one, which leaves a single field once Content-Type is
  // deleted below.
  fields.set("x-A-b", "3");
  EXPECT_EQ(fields.values("X-A-B"), (std::vector<std::string_view>{"3"}));
  fields.del("CONTENT-type");
  EXPECT_FALSE(fields.has("Content-Type"));
  EXPECT_EQ(fields.size(), 1u);
}

// The blank makes these names invalid tokens, so they are neither put into canonical case nor
// compared without regard to case.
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
  // One list serves all rounds, so that each name goes into a slot that held the previous one. The
  // rounds alternate between tokens, non-tokens and the empty name, and both the stored text and
  // the token flag must be renewed.
  HeaderFields fields;
  for (const auto& [given, stored] : rounds) {
    fields.clear();
    fields.add(given, "v");
    EXPECT_EQ(fields.begin()->name, stored) << given;
    EXPECT_EQ(fields.begin()->token, isToken(given)) << given;
  }
}

// Gives the table's names a spelling that differs from the canonical one, so the next test depends
// on the conversion done by add.
std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = asciiLower(c);
  return lower;
}

TEST(HeaderFields, EveryKnownIdFindsItsFieldHoweverTheNameWasSent) {
  // The table's names must be the canonical form the stored names take, or
  // an id would never find the field a client sent.
  for (const FieldNameRow& row : fieldNameRows) {
    HeaderFields fields;
    // Occupies the first slot, so the lookup by id has to go past a field that does not match.
    fields.add("X-Other", "before");
    fields.add(lowerCase(row.text), "sent");
    EXPECT_EQ((fields.begin() + 1)->name, row.text);
    EXPECT_TRUE(fields.has(row.id)) << row.text;
    EXPECT_EQ(fields.get(row.id), "sent") << row.text;
  }
}

// Adds one field name in several spellings and by id, then reads, replaces and deletes it through
// either route.
TEST(HeaderFields, OperationsByIdAndByNameActOnTheSameFields) {
  HeaderFields fields;
  fields.add("connection", "a");
  fields.add("Content-Type", "text/plain");
  fields.add(FieldName::connection, "b");
  fields.add("CONNECTION", "c");
  EXPECT_EQ(fields.values(FieldName::connection), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_EQ(fields.values("Connection"), fields.values(FieldName::connection));
  std::vector<std::string_view> visited;
  fields.forEachValue(FieldName::connection, [&](std::string_view value) { visited.push_back(value); });
  EXPECT_EQ(visited, fields.values(FieldName::connection));
  EXPECT_EQ(fields.get(FieldName::contentLength), "");
  EXPECT_FALSE(fields.has(FieldName::contentLength));

  // set keeps the first slot and drops the rest, so the order of the others stays.
  fields.set(FieldName::connection, "close");
  // Four fields become two: the first connection slot now holds "close", the other two are gone,
  // and Content-Type remains.
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields.begin()->name, "Connection");
  EXPECT_EQ(fields.begin()->value, "close");
  EXPECT_EQ((fields.begin() + 1)->name, "Content-Type");

  fields.set(FieldName::contentLength, "5");  // absent: appended
  EXPECT_EQ(fields.get("content-length"), "5");
  fields.del(FieldName::contentType);
  EXPECT_FALSE(fields.has("Content-Type"));
  EXPECT_EQ(fields.size(), 2u);

  // A name that is no token is not the known field, whatever its letters.
  fields.add("Content-Type ", "x");
  // The trailing blank makes the name an invalid token, so the id must not find it even though the
  // real Content-Type was deleted above.
  EXPECT_FALSE(fields.has(FieldName::contentType));
  EXPECT_FALSE((fields.end() - 1)->is(FieldName::contentType));
}

// The slot last held a name that was no token, so adding by id has to replace the text and also
// set the token flag again.
TEST(HeaderFields, AnIdStoredInAReusedSlotReplacesTheOldName) {
  HeaderFields fields;
  fields.add("odd name", "1");
  fields.clear();
  fields.add(FieldName::host, "example");
  EXPECT_EQ(fields.begin()->name, "Host");
  EXPECT_TRUE(fields.begin()->token);
  EXPECT_EQ(fields.get("host"), "example");
}

// Drops leave the dropped slots before the kept ones; whatever the order of
// adds, sets, deletes and clears, the set must read like a plain list of
// fields in arrival order. A fixed pseudo-random sequence against that list.
TEST(HeaderFields, AnyMixOfOperationsReadsLikeAListInArrivalOrder) {
  using Model = std::vector<std::pair<std::string, std::string>>;
  // All four are already in canonical form, so the model can compare names with plain equality.
  const std::string_view names[] = {"Host", "Connection", "X-A", "X-B"};
  HeaderFields fields;
  Model model;
  std::uint32_t state = 12345;
  // A linear congruential generator whose unsigned arithmetic wraps at 2^32, so each run repeats
  // the same sequence. It uses the upper 16 bits because the low bits of such a generator repeat
  // quickly. The first call turns 12345 into 3554416254; shifted, that is 54236, and modulo 4 it
  // gives 0, so the first step works on Host.
  auto next = [&](std::uint32_t bound) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % bound;
  };
  for (int step = 0; step < 2000; ++step) {
    const std::size_t which = next(4);
    const std::string name(names[which]);
    // The step number makes each value unique, so a mismatch reveals which operation wrote the
    // field.
    const std::string value = std::to_string(step);
    auto same = [&](const auto& entry) { return entry.first == name; };
    // Host and Connection are known names: half the time they go by id.
    const bool byId = which < 2 && next(2) == 0;
    // Means something only when which is below 2; for the X- names byId is false and id goes
    // unused.
    const FieldName id = which == 0 ? FieldName::host : FieldName::connection;
    // Adding has two of the six cases, so that repeated names build up between deletions. Clearing
    // needs a second draw and happens in roughly one step of 24.
    switch (next(6)) {
      case 0:
      case 1:
        if (byId) {
          fields.add(id, value);
        } else {
          fields.add(name, value);
        }
        model.emplace_back(name, value);
        break;
      case 2: {
        if (byId) {
          fields.set(id, value);
        } else {
          fields.set(name, value);
        }
        auto first = std::find_if(model.begin(), model.end(), same);
        if (first == model.end()) {
          model.emplace_back(name, value);
        } else {
          first->second = value;
          // Starts after first, so the entry just updated keeps its place and only later
          // duplicates go.
          model.erase(std::remove_if(first + 1, model.end(), same), model.end());
        }
        break;
      }
      case 3:
        if (byId) {
          fields.del(id);
        } else {
          fields.del(name);
        }
        model.erase(std::remove_if(model.begin(), model.end(), same), model.end());
        break;
      case 4:
        // Deletes by predicate what case 3 deletes by name or id, so the model changes in the same
        // way.
        fields.removeWhere([&](const HeaderFields::Field& field) { return field.name == name; });
        model.erase(std::remove_if(model.begin(), model.end(), same), model.end());
        break;
      case 5:
        if (next(4) == 0) {
          fields.clear();
          model.clear();
        }
        break;
    }
    Model seen;
    for (const HeaderFields::Field& field : fields) seen.emplace_back(field.name, field.value);
    ASSERT_EQ(seen, model) << "step " << step;
    ASSERT_EQ(fields.size(), model.size());
    // Looks up both known ids after each step, whichever field was touched, and expects the first
    // value in arrival order or an empty one when the field is absent.
    for (const auto& [known, text] :
         {std::pair{FieldName::host, "Host"}, std::pair{FieldName::connection, "Connection"}}) {
      auto first = std::find_if(model.begin(), model.end(), [&](const auto& entry) { return entry.first == text; });
      ASSERT_EQ(fields.has(known), first != model.end()) << "step " << step << " " << text;
      ASSERT_EQ(fields.get(known), first != model.end() ? first->second : "") << "step " << step << " " << text;
    }
  }
}

}  // namespace
}  // namespace pier::http
