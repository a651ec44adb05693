// The broker's state feed on a hand-driven clock: what goes out at once,
// what waits for the level's spacing, and that the latest level is the one
// sent when the wait is up.
#include "events/state_feed.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace tess::events {
namespace {

using std::chrono::milliseconds;

struct Fixture {
  StateFeed::TimePoint now{};
  struct Timer {
    StateFeed::TimePoint when;
    std::function<void()> fire;
  };
  std::vector<Timer> timers;
  std::vector<State> sent;
  StateFeed feed{StateFeed::Clock{[this] { return now; },
                                  [this](StateFeed::TimePoint when, std::function<void()> fire) {
                                    timers.push_back({when, std::move(fire)});
                                  }},
                 [this](const State& s) { sent.push_back(s); }};

  // Moves the clock on by `ms`, firing the timers that fall due.
  void Pass(int ms) {
    now += milliseconds(ms);
    for (size_t i = 0; i < timers.size();) {
      if (timers[i].when <= now) {
        auto fire = std::move(timers[i].fire);
        timers.erase(timers.begin() + static_cast<std::ptrdiff_t>(i));
        fire();
      } else {
        ++i;
      }
    }
  }
};

State At(uint64_t hz, int level, bool open = false) {
  State s;
  s.frequencyHz = hz;
  s.mode = "FMN";
  s.level = level;
  s.squelchOpen = open;
  return s;
}

TEST(StateFeed, LevelsArePacedAndEverythingElseGoesAtOnce) {
  Fixture f;
  f.feed.Update(At(145000000, 10));
  ASSERT_EQ(f.sent.size(), 1u) << "the first state at once";

  // A burst of levels alone within the spacing: held, then the latest.
  for (int level : {11, 12, 13}) {
    f.Pass(20);
    f.feed.Update(At(145000000, level));
  }
  EXPECT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.timers.size(), 1u) << "one wait for the whole burst";
  f.Pass(200);
  ASSERT_EQ(f.sent.size(), 2u);
  EXPECT_EQ(f.sent.back().level, 13);

  // A change of the squelch (or the frequency) goes out at once, with the
  // level it came with, even inside the spacing.
  f.Pass(10);
  f.feed.Update(At(145000000, 40, true));
  ASSERT_EQ(f.sent.size(), 3u);
  EXPECT_TRUE(f.sent.back().squelchOpen);
  f.Pass(10);
  f.feed.Update(At(146000000, 40, true));
  ASSERT_EQ(f.sent.size(), 4u);
  EXPECT_EQ(f.sent.back().frequencyHz, 146000000u);

  // The same state again is not sent; a level after the spacing goes at once.
  f.feed.Update(At(146000000, 40, true));
  EXPECT_EQ(f.sent.size(), 4u);
  f.Pass(300);
  f.feed.Update(At(146000000, 41, true));
  EXPECT_EQ(f.sent.size(), 5u);
}

TEST(StateFeed, AHeldLevelThatWasOvertakenIsNotSentTwice) {
  Fixture f;
  f.feed.Update(At(145000000, 10));
  f.Pass(50);
  f.feed.Update(At(145000000, 20));  // held
  f.Pass(50);
  f.feed.Update(At(146000000, 20));  // goes at once, carrying the level
  ASSERT_EQ(f.sent.size(), 2u);
  f.Pass(500);  // the held level's wait is up: nothing new to send
  EXPECT_EQ(f.sent.size(), 2u);
  EXPECT_TRUE(f.timers.empty());
}

}  // namespace
}  // namespace tess::events
