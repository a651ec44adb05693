// The scanner on the living virtual band, in the receiver's virtual time (the
// machine's clock runs only through the scan's own operations and dwells, so
// every run is the same): a memory scan stops on a channel soon after its
// station keys up, stays while it is on plus the hang time, and goes on;
// locked-out channels are passed by, one locked out during the scan too;
// the priority channel is looked at and taken; a search finds a station
// between the memory channels; skip; a channel's own squelch; the squelch's
// hysteresis.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "scan/session_tuner.h"
#include "scanner/scanner.h"
#include "session/session.h"
#include "support/sim_run.h"

namespace tess::test {
namespace {

using scanner::Hit;
using scanner::Scanner;

// A tuner that notes every frequency it is sent to, with the scene time.
class LoggingTuner : public scan::Tuner {
 public:
  LoggingTuner(scan::Tuner& inner, Rig& rig) : inner_(inner), rig_(rig) {}
  scan::Status Tune(uint64_t hz) override {
    tunes.push_back({rig_.SceneSeconds(), hz});
    return inner_.Tune(hz);
  }
  scan::Status SetMode(int16_t mode) override { return inner_.SetMode(mode); }
  scan::Status Read(int16_t* level) override { return inner_.Read(level); }
  scan::Coverage Range() override { return inner_.Range(); }
  void Settle(uint32_t ms) override { inner_.Settle(ms); }
  int64_t NowUs() override { return inner_.NowUs(); }
  struct Tuned {
    double at;
    uint64_t hz;
  };
  std::vector<Tuned> tunes;

 private:
  scan::Tuner& inner_;
  Rig& rig_;
};

// The virtual receiver on its card with a scene; the tuner's clock is the
// machine's: microseconds of scene time.
struct Band {
  explicit Band(const std::string& scene, std::vector<std::string> more = {})
      : rig(Options(scene, std::move(more))),
        tuner(session, Clock()),
        logged(tuner, rig) {
    platform::SetCurrent(&rig.machine());
    EXPECT_EQ(session.Open(0x180), session::Status::kOk);
  }
  ~Band() {
    session.Close();
    platform::SetCurrent(nullptr);
  }
  SimOptions Options(const std::string& scene, std::vector<std::string> more) {
    std::ofstream(dir.File("band.scene")) << scene;
    std::vector<std::string> args = {"--model", "266", "--scene", dir.File("band.scene"), "--program",
                                     dir.File("TESSCTL.EXE")};
    args.insert(args.end(), more.begin(), more.end());
    return SimOptionsOf(args);
  }
  scan::SessionTuner::Clock Clock() {
    scan::SessionTuner::Clock c;
    c.settle = [this](uint32_t ms) { rig.machine().Step(uint64_t{ms} * 1000000); };
    c.nowUs = [this] { return static_cast<int64_t>(rig.SceneSeconds() * 1e6); };
    return c;
  }
  // Runs `s` until `seconds` of scene time, collecting the hits.
  void Run(Scanner& s, double seconds) {
    s.onHitEnd = [this](const Hit& h) { hits.push_back(h); };
    scanner::Run(s, logged, static_cast<int64_t>(seconds * 1e6));
  }
  // The longest gap between two tunes to different channels outside a
  // hold: one channel's time (tune, dwell, meter).
  double ChannelTime() const {
    double most = 0;
    for (size_t i = 1; i < logged.tunes.size(); ++i) {
      const double gap = logged.tunes[i].at - logged.tunes[i - 1].at;
      if (gap < 1.0) most = std::max(most, gap);
    }
    return most;
  }

  TempDir dir;
  Rig rig;
  session::Session session;
  scan::SessionTuner tuner;
  LoggingTuner logged;
  std::vector<Hit> hits;
};

memories::Channel Mem(uint32_t number, const char* name, uint64_t hz, const char* group = "", bool lockout = false,
                      bool priority = false, int squelch = memories::kNoSquelch) {
  memories::Channel c;
  c.number = number;
  c.name = name;
  c.hz = hz;
  c.mode = 2;  // FMN
  c.group = group;
  c.lockout = lockout;
  c.priority = priority;
  c.squelch = squelch;
  return c;
}

TEST(Squelch, OpensAtTheLevelAndClosesBelowItsHysteresis) {
  struct Case {
    std::vector<int> readings;
    int level;
    std::vector<bool> open;
  };
  const Case cases[] = {
      {{29, 30, 29, 28, 27, 30}, 30, {false, true, true, true, false, true}},
      {{0, 120}, 0, {true, true}},          // level 0: always open
      {{119, 120, 117}, 120, {false, true, false}},
      {{40, 10, 31}, 30, {true, false, true}},
  };
  for (const Case& c : cases) {
    scanner::Squelch q;
    for (size_t i = 0; i < c.readings.size(); ++i) {
      EXPECT_EQ(q.Feed(c.readings[i], c.level), c.open[i]) << "reading " << i << " level " << c.level;
    }
  }
}

TEST(Range, ParsedFromStartStopAndStep) {
  scanner::Range r;
  std::string error;
  ASSERT_TRUE(scanner::ParseRange("144..146/12.5k", &r, &error)) << error;
  EXPECT_EQ(r.startHz, 144000000u);
  EXPECT_EQ(r.stopHz, 146000000u);
  EXPECT_EQ(r.stepHz, 12500u);
  EXPECT_EQ(r.mode, 2);
  EXPECT_EQ(r.Count(), 161u);
  ASSERT_TRUE(scanner::ParseRange("118M..137M/25k/AM", &r, &error)) << error;
  EXPECT_EQ(r.mode, 1);
  for (const char* bad : {"144-146/12.5k", "146..144/12.5k", "144..146", "144..146/x", "144..146/25k/QAM"}) {
    EXPECT_FALSE(scanner::ParseRange(bad, &r, &error)) << bad;
  }
}

// The repeater keys up at 5 s for 10 s, and again at 45 s.
constexpr const char* kRepeaterScene =
    "noise 5\n"
    "145000000 12500 80 fmn name=\"Repeater\" on=10/40@5\n";

TEST(Scanner, StopsOnAKeyUpStaysWhileOnPlusHangAndGoesOn) {
  Band band(kRepeaterScene);
  Scanner s;
  s.SetMemories({Mem(1, "Quiet A", 146000000), Mem(2, "Repeater", 145000000), Mem(3, "Quiet B", 147000000)});
  std::string why;
  ASSERT_TRUE(s.StartMemories("", &why)) << why;
  band.Run(s, 60);
  ASSERT_EQ(band.hits.size(), 2u);
  const double channel = band.ChannelTime();
  ASSERT_GT(channel, 0.0);
  RecordProperty("channel_ms", std::to_string(channel * 1000));
  // One pass over the three channels at most (the scan may just have left
  // the channel when the station came up).
  for (size_t i = 0; i < 2; ++i) {
    const Hit& h = band.hits[i];
    const double keyUp = i == 0 ? 5.0 : 45.0;
    EXPECT_EQ(h.hz, 145000000u);
    EXPECT_EQ(h.name, "Repeater");
    EXPECT_EQ(h.number, 2u);
    EXPECT_GE(h.startUs / 1e6, keyUp);
    EXPECT_LE(h.startUs / 1e6, keyUp + 3 * channel) << "channel time " << channel;
    // It ends when the station goes (readings 0.1 s apart)...
    EXPECT_NEAR(h.endUs / 1e6, keyUp + 10.0, 0.25);
    EXPECT_GE(h.peakLevel, 78);
    // ...and the scan goes on after the hang time, not before.
    double next = 0;
    for (const auto& t : band.logged.tunes) {
      if (t.at > h.endUs / 1e6 && t.hz != 145000000u) {
        next = t.at;
        break;
      }
    }
    EXPECT_GE(next, h.endUs / 1e6 + 2.0);
    EXPECT_LE(next, h.endUs / 1e6 + 2.0 + 0.2);
  }
  // While the station was off, the other channels were scanned.
  size_t others = 0;
  for (const auto& t : band.logged.tunes) others += t.hz != 145000000u && t.at > 20 && t.at < 40;
  EXPECT_GT(others, 10u);
}

// On the channel alone: the key-up is heard within one channel's time (a
// tuning, the dwell and a reading).
TEST(Scanner, OnOneChannelAKeyUpIsHeardWithinOneChannelsTime) {
  Band band(kRepeaterScene);
  Scanner s;
  s.SetMemories({Mem(2, "Repeater", 145000000)});
  std::string why;
  ASSERT_TRUE(s.StartMemories("", &why)) << why;
  band.Run(s, 20);
  ASSERT_EQ(band.hits.size(), 1u);
  const double channel = band.ChannelTime();
  EXPECT_GE(band.hits[0].startUs / 1e6, 5.0);
  EXPECT_LE(band.hits[0].startUs / 1e6, 5.0 + channel) << "channel time " << channel;
}

TEST(Scanner, LockedOutChannelsArePassedByAndOneCanBeLockedOutWhileScanning) {
  Band band(
      "noise 5\n"
      "146000000 12500 70 fmn\n"
      "147000000 12500 70 fmn\n");
  Scanner s;
  s.SetMemories({Mem(1, "Locked", 146000000, "", true), Mem(2, "Busy", 147000000), Mem(3, "Quiet", 148000000)});
  std::string why;
  ASSERT_TRUE(s.StartMemories("", &why)) << why;
  // Stopped on the busy channel; locked out there, the scan goes on.
  s.onHitStart = [&s](const Hit&) { s.LockOut(); };
  band.Run(s, 10);
  for (const auto& t : band.logged.tunes) EXPECT_NE(t.hz, 146000000u) << "at " << t.at;
  ASSERT_EQ(band.hits.size(), 1u);
  EXPECT_EQ(band.hits[0].hz, 147000000u);
  size_t busy = 0;
  for (const auto& t : band.logged.tunes) busy += t.hz == 147000000u;
  EXPECT_EQ(busy, 1u);
  // Every channel locked out: the scan has nothing to do.
  Scanner none;
  none.SetMemories({Mem(1, "Locked", 146000000, "", true)});
  EXPECT_FALSE(none.StartMemories("", &why));
}

TEST(Scanner, ThePriorityChannelIsLookedAtAndTaken) {
  // The priority channel is in another group: only the priority look can
  // find it. It keys up at 10 s.
  Band band(
      "noise 5\n"
      "150000000 12500 80 fmn on=5/100@10\n");
  Scanner s;
  s.SetMemories({Mem(1, "A", 146000000, "scan"), Mem(2, "B", 147000000, "scan"),
                 Mem(3, "Ops", 150000000, "prio", false, true)});
  std::string why;
  ASSERT_TRUE(s.StartMemories("scan", &why)) << why;
  band.Run(s, 25);
  ASSERT_EQ(band.hits.size(), 1u);
  EXPECT_EQ(band.hits[0].name, "Ops");
  const double start = band.hits[0].startUs / 1e6;
  EXPECT_GE(start, 10.0);
  EXPECT_LE(start, 10.0 + 2.0 + 2 * band.ChannelTime());
  EXPECT_NEAR(band.hits[0].endUs / 1e6, 15.0, 0.25);
  // Looked at about every 2 s before it keyed up.
  size_t looks = 0;
  for (const auto& t : band.logged.tunes) looks += t.hz == 150000000u && t.at < 10;
  EXPECT_GE(looks, 4u);
  EXPECT_LE(looks, 5u);
}

TEST(Scanner, AHoldIsLeftForThePriorityChannelWhenItIsActive) {
  // A busy channel held from the start; the priority channel keys up at
  // 10 s for 5 s: a look from the hold finds it, and after it the scan
  // comes back to the busy channel.
  Band band(
      "noise 5\n"
      "146000000 12500 70 fmn\n"
      "150000000 12500 80 fmn on=5/100@10\n");
  Scanner s;
  s.SetMemories({Mem(1, "Busy", 146000000, "scan"), Mem(2, "Ops", 150000000, "prio", false, true)});
  std::string why;
  ASSERT_TRUE(s.StartMemories("scan", &why)) << why;
  band.Run(s, 25);
  ASSERT_EQ(band.hits.size(), 3u);
  EXPECT_EQ(band.hits[0].name, "Busy");
  EXPECT_EQ(band.hits[1].name, "Ops");
  EXPECT_EQ(band.hits[2].name, "Busy");
  const double channel = band.ChannelTime();
  const double start = band.hits[1].startUs / 1e6;
  EXPECT_GE(start, 10.0);
  EXPECT_LE(start, 10.0 + 2.0 + 2 * channel);
  EXPECT_NEAR(band.hits[0].endUs / 1e6, start, 0.01) << "the busy channel's hit ends at the jump";
  EXPECT_NEAR(band.hits[1].endUs / 1e6, 15.0, 0.25);
  EXPECT_GE(band.hits[2].startUs / 1e6, 17.0) << "back after the hang time";
  // The looks from the hold came back to the busy channel each time.
  size_t looks = 0;
  for (size_t i = 0; i + 1 < band.logged.tunes.size(); ++i) {
    if (band.logged.tunes[i].hz == 150000000u && band.logged.tunes[i].at < 10) {
      ++looks;
      EXPECT_EQ(band.logged.tunes[i + 1].hz, 146000000u);
    }
  }
  EXPECT_GE(looks, 4u);
}

TEST(Scanner, ASearchFindsAStationBetweenTheMemoriesAndSkipMovesOn) {
  Band band(
      "noise 5\n"
      "145112500 12500 75 fmn\n");
  Scanner s;
  s.SetMemories({Mem(1, "Low", 145000000), Mem(2, "High", 145200000)});
  std::string why;
  ASSERT_TRUE(s.StartSearch({145000000, 145200000, 12500, 2}, &why)) << why;
  // The station is on all the time: each time the search stops there, skip.
  int starts = 0;
  s.onHitStart = [&](const Hit&) {
    ++starts;
    s.Skip();
  };
  band.Run(s, 5);
  ASSERT_GE(band.hits.size(), 2u);
  for (const Hit& h : band.hits) {
    EXPECT_EQ(h.hz, 145112500u);
    EXPECT_EQ(h.name, "");
    // Skipped at the next reading: no hang time.
    EXPECT_LT(h.endUs - h.startUs, 300000);
  }
  // Every step of the range was tuned.
  std::vector<bool> seen(17);
  for (const auto& t : band.logged.tunes) seen[(t.hz - 145000000) / 12500] = true;
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << i;
}

TEST(Scanner, AChannelsOwnSquelchOverridesTheGlobalOne) {
  Band band(
      "noise 5\n"
      "146000000 12500 60 fmn\n"
      "147000000 12500 60 fmn\n");
  Scanner s;
  s.settings().squelch = 30;
  s.SetMemories({Mem(1, "Tight", 146000000, "", false, false, 90), Mem(2, "Open", 147000000)});
  std::string why;
  ASSERT_TRUE(s.StartMemories("", &why)) << why;
  s.onHitStart = [&s](const Hit&) { s.Skip(); };
  band.Run(s, 3);
  ASSERT_FALSE(band.hits.empty());
  for (const Hit& h : band.hits) EXPECT_EQ(h.name, "Open");
}

}  // namespace
}  // namespace tess::test
