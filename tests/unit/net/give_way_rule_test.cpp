#include "net/give_way_rule.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pier::net {
namespace {

// One event the connection tells the rule of, with what the rule answers
// where it answers anything.
enum class Event {
  atOnce,         // an operation completed at once; answer: give way now
  atOnceRun,      // count operations completed at once, none giving way
  waits,          // the connection waits for the reactor
  wrote,          // a write ended
  beforeRead,     // a read begins; answer: give way first
  turnsPassed,    // count turns passed while it gave way before the read
  readUnwatched,  // the read, socket not yet watched; answer: try at once
  readWatched,    // the read, socket watched; answer: try at once
};

struct Step {
  Event event;
  unsigned count = 0;
  bool answer = false;
};

constexpr unsigned budget = GiveWayRule::immediateBudget;

struct Case {
  const char* name;
  std::vector<Step> steps;
} cases[] = {
    {"a run of at-once operations gives way at the budget, then starts again",
     {{Event::atOnceRun, budget - 1},
      {Event::atOnce, 0, true},
      {Event::atOnceRun, budget - 1},
      {Event::atOnce, 0, true}}},
    {"waiting for the reactor starts a new run",
     {{Event::atOnceRun, budget - 1}, {Event::waits}, {Event::atOnceRun, budget - 1}, {Event::atOnce, 0, true}}},
    {"a read with no write before it does not give way",
     {{Event::beforeRead, 0, false}, {Event::readWatched, 0, false}}},
    {"the read after a write gives way once, and that starts a new run",
     {{Event::atOnceRun, budget - 1},
      {Event::wrote},
      {Event::beforeRead, 0, true},
      {Event::turnsPassed, 1},
      {Event::beforeRead, 0, false},
      {Event::atOnceRun, budget - 1},
      {Event::atOnce, 0, true}}},
    {"two writes before a read still give way once",
     {{Event::wrote}, {Event::wrote}, {Event::beforeRead, 0, true}, {Event::beforeRead, 0, false}}},
    {"only its own turn passed: a watched socket leaves the read to the reactor",
     {{Event::wrote}, {Event::beforeRead, 0, true}, {Event::turnsPassed, 1}, {Event::readWatched, 0, false}}},
    {"others ran meanwhile: the read tries at once, that one time",
     {{Event::wrote},
      {Event::beforeRead, 0, true},
      {Event::turnsPassed, 2},
      {Event::readWatched, 0, true},
      {Event::readWatched, 0, false}}},
    {"an unwatched socket is always tried at once, and the likely answer keeps for a watched read",
     {{Event::readUnwatched, 0, true},
      {Event::wrote},
      {Event::beforeRead, 0, true},
      {Event::turnsPassed, 5},
      {Event::readUnwatched, 0, true},
      {Event::readWatched, 0, true},
      {Event::readWatched, 0, false}}},
};

TEST(GiveWayRule, Sequences) {
  for (const Case& c : cases) {
    GiveWayRule rule;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      const std::string where = std::string(c.name) + ", step " + std::to_string(i);
      switch (step.event) {
        case Event::atOnce:
          EXPECT_EQ(rule.completedAtOnce(), step.answer) << where;
          break;
        case Event::atOnceRun:
          for (unsigned n = 0; n < step.count; ++n) ASSERT_FALSE(rule.completedAtOnce()) << where << ", " << n;
          break;
        case Event::waits:
          rule.waits();
          break;
        case Event::wrote:
          rule.wrote();
          EXPECT_TRUE(rule.answerPending()) << where;
          break;
        case Event::beforeRead:
          EXPECT_EQ(rule.givesWayBeforeRead(), step.answer) << where;
          EXPECT_FALSE(rule.answerPending()) << where;
          if (step.answer) rule.waits();  // for the pass of the loop
          break;
        case Event::turnsPassed:
          if (GiveWayRule::othersRan(step.count)) rule.answerLikelyCome();
          break;
        case Event::readUnwatched:
          EXPECT_EQ(rule.readTriesAtOnce(false), step.answer) << where;
          break;
        case Event::readWatched:
          EXPECT_EQ(rule.readTriesAtOnce(true), step.answer) << where;
          break;
      }
    }
  }
}

// The loop's pace: reads give way until one give-way finds nobody else ran;
// then only every probeInterval-th does, until one finds others running.
TEST(LoopPace, SkipsGivingWayOnAQuietLoopAndProbesAgain) {
  constexpr unsigned interval = LoopPace::probeInterval;
  struct Case {
    const char* name;
    std::vector<bool> othersRanAtEachGiveWay;  // what each give-way finds, in turn
    std::vector<unsigned> readsBetween;        // reads asked before each give-way, all but the last skipping
  } cases[] = {
      {"a busy loop gives way on every read", {true, true, true}, {1, 1, 1}},
      {"a quiet loop skips until the probe", {false, false}, {1, interval}},
      {"a probe that finds others running ends the skipping", {false, true, true}, {1, interval, 1}},
      {"busy, then quiet", {true, false, false}, {1, 1, interval}},
  };
  for (const Case& c : cases) {
    LoopPace pace;
    for (std::size_t i = 0; i < c.othersRanAtEachGiveWay.size(); ++i) {
      for (unsigned read = 1; read < c.readsBetween[i]; ++read)
        ASSERT_FALSE(pace.givesWayBeforeRead()) << c.name << ", give-way " << i << ", read " << read;
      ASSERT_TRUE(pace.givesWayBeforeRead()) << c.name << ", give-way " << i;
      pace.gaveWay(c.othersRanAtEachGiveWay[i]);
    }
  }
}

}  // namespace
}  // namespace pier::net
