// Scenes that live: stations with names, on-air schedules, Morse keying,
// fades and sounds, band floors and a jittering meter, over scene time; the
// meter follows them, the one-shot program reads them at --scene-at, and the
// same scene with the same seed reads the same, byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

#include "signal/signal.h"
#include "sim/band_view.h"
#include "sim/controller.h"
#include "sim/rig.h"
#include "sim/scene.h"
#include "support/sim_run.h"

namespace tess::test {
namespace {

using sim::Scene;
using sim::Station;
using sim::StationAudio;

// A failed parse is recorded but does not stop the test, so callers that go on to index the
// stations depend on their text being good. The file name passed here is only what error messages
// quote; nothing is read from disk.
Scene Parse(const std::string& text) {
  Scene scene;
  std::string error;
  EXPECT_TRUE(sim::ParseScene(text, "live.scene", &scene, &error)) << error;
  return scene;
}

// Each station line exercises a different mix of keys. A # inside double quotes belongs to the
// value, as in the beacon's name, while one outside them starts a comment that the parser drops.
TEST(LiveSceneParse, ReadsEveryKeyAndKeepsQuotedHashes) {
  const Scene scene = Parse(
      "noise 6\n"
      "noise 118000000-137000000 12\n"
      "jitter 1.5\n"
      "seed 77\n"
      "7030000 500 70 cw name=\"Beacon # 1\" cw=\"tst de qz0zz\" wpm=25 on=20/60@5.5 # a comment\n"
      "121800000 8000 75 am name=Tower on=4/30 fade=20/7.5 audio=tone:1000\n"
      "146520000 12500 60 fmn audio=\"dtmf:12#a*\"\n"
      "  909000 9000 78 am audio=music\n"
      "  100000 9000 50 name=\"Quiet one\" audio=silence\n");
  EXPECT_EQ(scene.noise, 6);
  // The plain noise line sets the general floor and is not counted as a band, so only the line
  // with a frequency range lands here.
  ASSERT_EQ(scene.noiseBands.size(), 1u);
  EXPECT_EQ(scene.noiseBands[0].lowHz, 118000000u);
  EXPECT_EQ(scene.noiseBands[0].highHz, 137000000u);
  EXPECT_EQ(scene.noiseBands[0].level, 12);
  EXPECT_DOUBLE_EQ(scene.jitter, 1.5);
  EXPECT_EQ(scene.seed, 77u);
  ASSERT_EQ(scene.stations.size(), 5u);
  const Station& beacon = scene.stations[0];
  EXPECT_EQ(beacon.name, "Beacon # 1");
  // The Morse text is folded to upper case, as are the DTMF digits below, while a name keeps the
  // case it was written in.
  EXPECT_EQ(beacon.cw, "TST DE QZ0ZZ");
  EXPECT_EQ(beacon.wpm, 25);
  EXPECT_DOUBLE_EQ(beacon.on.onSeconds, 20);
  EXPECT_DOUBLE_EQ(beacon.on.periodSeconds, 60);
  EXPECT_DOUBLE_EQ(beacon.on.offsetSeconds, 5.5);
  EXPECT_EQ(beacon.audio.kind, StationAudio::Kind::kDefault);
  const Station& tower = scene.stations[1];
  EXPECT_EQ(tower.name, "Tower");
  EXPECT_DOUBLE_EQ(tower.fade.depth, 20);
  EXPECT_DOUBLE_EQ(tower.fade.periodSeconds, 7.5);
  EXPECT_EQ(tower.audio.kind, StationAudio::Kind::kTone);
  EXPECT_DOUBLE_EQ(tower.audio.toneHz, 1000);
  EXPECT_EQ(tower.cw, "");
  EXPECT_EQ(tower.wpm, sim::kDefaultWpm);
  EXPECT_EQ(scene.stations[2].audio.kind, StationAudio::Kind::kDtmf);
  EXPECT_EQ(scene.stations[2].audio.digits, "12#A*");
  EXPECT_EQ(scene.stations[3].audio.kind, StationAudio::Kind::kMusic);
  EXPECT_EQ(scene.stations[4].name, "Quiet one");
  // This station's line has no mode word, which means it is heard in all modes.
  EXPECT_EQ(scene.stations[4].modes, sim::kAllModes);
  EXPECT_EQ(scene.stations[4].audio.kind, StationAudio::Kind::kSilence);
  // Band floors, the later line winning where two overlap.
  const Scene floors = Parse("noise 4\nnoise 100-200 30\nnoise 150-300 50\n");
  // Both ends of a band belong to it: 100 and 300 read the bands' levels, 99 and 301 the general
  // floor of 4. At 150 both bands apply and the second line's 50 is taken.
  EXPECT_EQ(sim::SceneNoiseAt(floors, 99), 4);
  EXPECT_EQ(sim::SceneNoiseAt(floors, 100), 30);
  EXPECT_EQ(sim::SceneNoiseAt(floors, 150), 50);
  EXPECT_EQ(sim::SceneNoiseAt(floors, 300), 50);
  EXPECT_EQ(sim::SceneNoiseAt(floors, 301), 4);
}

// One scene text that must be refused, the line number the message must give, counted from 1, and
// a fragment the message must contain.
struct BadLine {
  const char* text;
  int line;
  const char* says;
};

TEST(LiveSceneParse, ErrorsNameFileLineAndFault) {
  const std::string longName(sim::kMaxNameLength + 1, 'x');
  // The cases hold a bare pointer into this string, so it has to stay alive and unchanged until
  // the loop is done. The name is one character over the limit.
  const std::string nameLine = "100 10 5 name=" + longName + "\n";
  const BadLine cases[] = {
      {"100 10 5 colour=red\n", 1, "unknown key \"colour\""},
      {"100 10 5 am loud\n", 1, "expected KEY=VALUE"},
      {"\n100 10 5 on=6/5\n", 2, "longer than its period"},
      {"100 10 5 on=0/5\n", 1, "on air for some time"},
      {"100 10 5 on=1/0\n", 1, "longer than 0"},
      {"100 10 5 on=1/x\n", 1, "bad number"},
      {"100 10 5 on=1.5.2/4\n", 1, "bad number"},
      {"100 10 5 on=5\n", 1, "on=SECONDS/PERIOD"},
      {"100 10 5 on=-1/5\n", 1, "bad number"},
      {nameLine.c_str(), 1, "longer than 40"},
      {"100 10 5 name=\"\"\n", 1, "empty name"},
      {"100 10 5 name=\"Tower\n", 1, "double quote not closed"},
      {"100 10 5 wpm=20\n", 1, "wpm= without cw="},
      {"100 10 5 cw=ab wpm=0\n", 1, "wpm \"0\""},
      {"100 10 5 cw=\"a%b\"\n", 1, "no sign"},
      {"100 10 5 fade=30\n", 1, "fade=DEPTH/PERIOD"},
      {"100 10 5 fade=130/4\n", 1, "fade=DEPTH/PERIOD"},
      {"100 10 5 fade=3/0\n", 1, "longer than 0"},
      {"100 10 5 audio=tone:0\n", 1, "tone"},
      {"100 10 5 audio=dtmf:12x\n", 1, "DTMF has no key 'x'"},
      {"100 10 5 audio=speech\n", 1, "is not tone:HZ"},
      {"100 10 5 name=a name=b\n", 1, "name= given twice"},
      {"noise 200-100 5\n", 1, "ends below"},
      {"noise 100-x 5\n", 1, "noise band"},
      {"noise 100-200 130\n", 1, "noise level \"130\""},
      {"jitter 1\njitter 2\n", 2, "jitter given twice"},
      {"jitter lots\n", 1, "jitter \"lots\""},
      {"seed -4\n", 1, "seed \"-4\""},
      {"seed 1 2\n", 1, "seed NUMBER"},
  };
  for (const BadLine& c : cases) {
    Scene scene;
    std::string error;
    EXPECT_FALSE(sim::ParseScene(c.text, "live.scene", &scene, &error)) << c.text;
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the message begins with the file name and line number.
    EXPECT_EQ(error.rfind("live.scene:" + std::to_string(c.line) + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " -> " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
  }
}

// The spans of scene time, sampled every `step` from `from` to `to`, in
// which `on(t)` holds: (begin, end) pairs.
template <typename On>
std::vector<std::pair<double, double>> Spans(double from, double to, double step, On&& on) {
  // A span runs from its first sample that holds to one step past its last, so a single sample
  // gives a span one step long. Edges are therefore known to about one step, and callers'
  // tolerances must allow for that.
  std::vector<std::pair<double, double>> spans;
  bool was = false;
  // Rounding keeps a division that lands just under a whole number from losing the last sample.
  // The loop includes `to` itself, and each time is computed from the index so that rounding
  // errors do not pile up.
  const long n = std::lround((to - from) / step);
  for (long i = 0; i <= n; ++i) {
    const double t = from + i * step;
    const bool is = on(t);
    if (is && !was) spans.emplace_back(t, t);
    if (is) spans.back().second = t + step;
    was = is;
  }
  return spans;
}

TEST(LiveSceneLevel, OnAirScheduleWithOffset) {
  const Station s = Parse("100 10 70 on=5/30@2\n").stations[0];
  // A negative level means the station is off the air; 0 is still a signal, hence the comparison
  // with >= 0.
  const auto spans = Spans(0, 95, 0.01, [&](double t) { return sim::StationLevelAt(s, t) >= 0; });
  // With 5 s on in every 30 s from 2 s, the fourth period would last from 92 to 97 s, but sampling
  // stops at 95. The last sample holds, so its span ends one step later, at 95.01.
  const double expected[][2] = {{2, 7}, {32, 37}, {62, 67}, {92, 95.01}};
  ASSERT_EQ(spans.size(), std::size(expected));
  for (size_t i = 0; i < spans.size(); ++i) {
    EXPECT_NEAR(spans[i].first, expected[i][0], 0.011) << i;
    EXPECT_NEAR(spans[i].second, expected[i][1], 0.011) << i;
  }
  EXPECT_DOUBLE_EQ(sim::StationLevelAt(s, 3), 70);
}

// PARIS is the standard word: 50 dots with the word space after it. At each
// speed the key-down runs are 1 and 3 dots long and the gaps 1, 3 and 7.
TEST(LiveSceneLevel, MorseTimingAtTwoSpeeds) {
  for (int wpm : {12, 25}) {
    const Station s = Parse("100 10 70 cw=paris wpm=" + std::to_string(wpm) + "\n").stations[0];
    // PARIS is 50 dots, so a dot lasts 60 / (50 * wpm) seconds: 0.1 s at 12 wpm and 48 ms at 25.
    const double dot = 1.2 / wpm;
    // Twenty samples a dot put the measuring error near 0.05 dot, just inside the 0.06 allowed
    // below. A coarser step would need a wider tolerance.
    const double step = dot / 20;
    // Two sendings take 100 dots. The extra ten reach into the third one, whose first element
    // closes the last gap that is measured.
    const auto spans = Spans(0, 110 * dot, step, [&](double t) { return sim::StationLevelAt(s, t) >= 0; });
    // P .--.  A .-  R .-.  I ..  S ...  : 14 elements a sending.
    const int kDown[] = {1, 3, 3, 1, 1, 3, 1, 3, 1, 1, 1, 1, 1, 1};
    // Gaps are 1 dot within a letter, 3 after a letter and 7 after the word. The key-down runs add
    // up to 22 dots and these gaps to 28, which makes the 50 of the whole word.
    const int kGapAfter[] = {1, 1, 1, 3, 1, 3, 1, 1, 3, 1, 3, 1, 1, 7};
    ASSERT_GE(spans.size(), 28u) << wpm;
    for (size_t i = 0; i < 28; ++i) {
      const double down = (spans[i].second - spans[i].first) / dot;
      EXPECT_NEAR(down, kDown[i % 14], 0.06) << "wpm " << wpm << " element " << i;
      const double gap = (spans[i + 1].first - spans[i].second) / dot;
      EXPECT_NEAR(gap, kGapAfter[i % 14], 0.06) << "wpm " << wpm << " gap after " << i;
    }
    // Element 14 is the first of the second sending, so this distance is one complete cycle,
    // checked as a whole because small errors in the single elements could add up.
    EXPECT_NEAR((spans[14].first - spans[0].first) / dot, 50.0, 0.06) << wpm;
  }
}

// Morse within an on-air window starts afresh each time the station comes on.
TEST(LiveSceneLevel, MorseStartsWithEachOnAirPeriod) {
  const Station s = Parse("100 10 70 cw=t wpm=12 on=2/10@1\n").stations[0];
  // T is one dash, 0.3 s at 12 wpm, then 0.7 s of word space.
  for (double start : {1.0, 11.0, 21.0}) {
    // The five moments are just before the station comes on, just inside each end of the dash,
    // just after it, and just into the second sending. One sending takes 0.3 + 0.7 = 1 s, so two
    // fit in the 2 s on air.
    EXPECT_LT(sim::StationLevelAt(s, start - 0.01), 0) << start;
    EXPECT_EQ(sim::StationLevelAt(s, start + 0.01), 70) << start;
    EXPECT_EQ(sim::StationLevelAt(s, start + 0.29), 70) << start;
    EXPECT_LT(sim::StationLevelAt(s, start + 0.31), 0) << start;
    EXPECT_EQ(sim::StationLevelAt(s, start + 1.01), 70) << start;
  }
}

TEST(LiveSceneLevel, FadeDepthPeriodAndShape) {
  const Station s = Parse("100 10 80 fade=30/8\n").stations[0];
  double lowest = 1e9, highest = -1e9, lowestAt = 0;
  // The samples cover two fades, 0 to 16 s, and each is also compared with the level one period
  // later.
  for (int i = 0; i <= 1600; ++i) {
    const double t = i * 0.01;
    const double l = sim::StationLevelAt(s, t);
    if (l < lowest) lowest = l, lowestAt = t;
    highest = std::max(highest, l);
    EXPECT_NEAR(l, sim::StationLevelAt(s, t + 8), 1e-9) << "period at " << t;
  }
  EXPECT_NEAR(highest, 80, 1e-9);
  EXPECT_NEAR(lowest, 50, 1e-9);
  // The low point comes at 4 s and again at 12 s, and rounding may make either the lower by a
  // hair. The remainder by 8 accepts both.
  EXPECT_NEAR(std::fmod(lowestAt, 8), 4, 0.011);
  // A raised cosine: a quarter of the way through, half the depth.
  EXPECT_NEAR(sim::StationLevelAt(s, 2), 65, 1e-9);
  // Never below 0, however deep.
  EXPECT_GE(sim::StationLevelAt(Parse("100 10 20 fade=60/8\n").stations[0], 4), 0);
}

// ---- The meter over scene time, on a receiver the program has tuned ----

struct TunedRig {
  // The order matters: the scene file is written and closed by the end of its statement, the rig
  // is built from its path, and the program then runs with the given switches, which leaves the
  // receiver tuned. The scene is loaded a second time here so that Meter can read it at times the
  // test picks instead of the machine's own.
  TunedRig(const std::string& sceneText, const std::vector<std::string>& switches, uint16_t model = 266) {
    scenePath = dir.File("live.scene");
    std::ofstream(scenePath) << sceneText;
    sim::SimOptions options;
    options.model = model;
    options.scene = scenePath;
    options.programPath = dir.File("TESSCTL.EXE");
    rig = std::make_unique<sim::Rig>(options);
    std::vector<std::string> args = {options.programPath};
    args.insert(args.end(), switches.begin(), switches.end());
    args.push_back("/Q");
    rig->RunProgram(args);
    std::string error;
    EXPECT_TRUE(sim::LoadScene(scenePath, &scene, &error)) << error;
  }
  // A meter of the tuned receiver that reads the scene at `*seconds`.
  sim::Controller::MeterSource Meter(const double* seconds) const {
    // The clock keeps the pointer, not the value, so changing the variable moves the scene for the
    // next reading. The variable must outlive the returned source.
    return sim::SceneMeterSource(*rig->controller(), scene, {}, true, [seconds] { return *seconds; });
  }
  // Members are destroyed in reverse order, so the rig, declared last, is gone before the
  // directory that holds its files.
  TempDir dir;
  std::string scenePath;
  Scene scene;
  std::unique_ptr<sim::Rig> rig;
};

// What the program makes of a meter byte on model 266 (the driver's reader).
int Read266(int16_t mode, double hz, uint8_t reply) { return SignalByTableValue(mode, hz, reply); }

TEST(LiveSceneMeter, EdgesOfScheduleWithinOneRead) {
  TunedRig t("noise 5\n121800000 8000 75 am on=4/30@3\n", {"/F:121.8", "/M:AM"});
  double now = 0;
  auto meter = t.Meter(&now);
  const double read = 0.05;  // one meter read every 50 ms
  // An edge falls somewhere between two readings, so it can be seen up to one read late. That is
  // the tolerance used for both ends of each span.
  const auto spans = Spans(0, 70, read, [&](double s) {
    now = s;
    const int level = Read266(sim::kAm, 121.8e6, *meter(0x42));
    // Each reading must be the station's 75 or the floor's 5, give or take 2 for the meter's
    // calibration. Nothing in between is accepted, so the meter has to jump at the edges, and 40
    // separates the two cleanly.
    EXPECT_TRUE(std::abs(level - 75) <= 2 || std::abs(level - 5) <= 2) << level << " at " << s;
    return level > 40;
  });
  ASSERT_EQ(spans.size(), 3u);
  const double starts[] = {3, 33, 63};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(spans[i].first, starts[i], read + 1e-9) << i;
    EXPECT_NEAR(spans[i].second, starts[i] + 4, read + 1e-9) << i;
  }
}

TEST(LiveSceneMeter, FollowsTheMorseKeyAndTheFade) {
  // E E at 20 wpm: a 60 ms dot, 7 dots of space, repeated (cycle 16 dots).
  TunedRig t("noise 5\n7030000 1000 65 cw cw=\"e e\" wpm=20\n", {"/F:7.03", "/M:CW"});
  double now = 0;
  auto meter = t.Meter(&now);
  // A dot at 20 wpm is 1.2 / 20 = 0.06 s and the space of 7 dots is 0.42 s, also after the last
  // letter, so all gaps are alike. Sampling every 5 ms keeps the error within the 6 ms allowed,
  // and 35 lies midway between the floor of 5 and the station's 65.
  const auto spans = Spans(0, 2.0, 0.005, [&](double s) {
    now = s;
    return Read266(sim::kCw, 7.03e6, *meter(0x42)) > 35;
  });
  ASSERT_GE(spans.size(), 4u);
  for (size_t i = 0; i + 1 < spans.size() && i < 4; ++i) {
    EXPECT_NEAR(spans[i].second - spans[i].first, 0.06, 0.006) << i;
    EXPECT_NEAR(spans[i + 1].first - spans[i].second, 0.42, 0.006) << i;
  }

  TunedRig f("noise 5\n909000 9000 80 am fade=40/10\n", {"/F:909k", "/M:AM"});
  auto fading = f.Meter(&now);
  int lowest = 200, highest = -1;
  // The loop counts in the very variable the meter reads its time from, so each pass moves the
  // scene on by 0.1 s. Two fades of 10 s go by, between 80 and 80 - 40 = 40.
  for (now = 0; now < 20; now += 0.1) {
    const int level = Read266(sim::kAm, 909e3, *fading(0x42));
    lowest = std::min(lowest, level);
    highest = std::max(highest, level);
  }
  EXPECT_NEAR(highest, 80, 2);
  EXPECT_NEAR(lowest, 40, 2);
}

TEST(LiveSceneMeter, JitterStaysWithinItsBoundsAndRepeatsWithItsSeed) {
  // With no station in the scene, every reading is the floor of 40 plus jitter. The first two rigs
  // are separate but equal; the third differs in its seed alone.
  const std::string band = "noise 40\njitter 6\nseed 1234\n";
  TunedRig a(band, {"/F:10", "/M:AM"});
  TunedRig b(band, {"/F:10", "/M:AM"});
  TunedRig c("noise 40\njitter 6\nseed 1235\n", {"/F:10", "/M:AM"});
  double now = 0;
  auto ma = a.Meter(&now), mb = b.Meter(&now), mc = c.Meter(&now);
  std::vector<uint8_t> ra, rb, rc;
  int lowest = 200, highest = -1;
  for (int i = 0; i < 400; ++i) {
    // All three meters are read at the same moments and in the same order, so a difference between
    // their readings can come only from the seed.
    now = i * 0.1;
    ra.push_back(*ma(0x42));
    rb.push_back(*mb(0x42));
    rc.push_back(*mc(0x42));
    const int level = Read266(sim::kAm, 10e6, ra.back());
    lowest = std::min(lowest, level);
    highest = std::max(highest, level);
  }
  // The calibration near 40 resolves about one unit a byte.
  EXPECT_GE(lowest, 40 - 6 - 1);
  EXPECT_LE(highest, 40 + 6 + 1);
  // The bounds above would also hold for a meter that never moved. These two ask the 400 readings
  // to come at least 4 of the 6 units away from the floor on each side.
  EXPECT_LE(lowest, 36) << "the jitter uses its range";
  EXPECT_GE(highest, 44) << "the jitter uses its range";
  EXPECT_EQ(ra, rb) << "the same seed, the same readings";
  EXPECT_NE(ra, rc) << "another seed, other readings";
}

// The rig's own scene clock: --scene-at plus the machine's time.
TEST(LiveSceneMeter, RigSceneClockStartsAtSceneAt) {
  TempDir dir;
  sim::SimOptions options;
  options.programPath = dir.File("TESSCTL.EXE");
  options.sceneAt = 12.5;
  sim::Rig rig(options);
  EXPECT_DOUBLE_EQ(rig.SceneSeconds(), 12.5);
  // Step takes nanoseconds: 2,500,000,000 of them are 2.5 s, and 12.5 + 2.5 = 15.
  rig.machine().Step(2500000000ull);
  EXPECT_NEAR(rig.SceneSeconds(), 15.0, 1e-9);
}

// ---- One-shot runs at a moment of scene time ----

std::string WriteLive(const TempDir& dir, const std::string& text) {
  // The name is fixed, so a second call with the same directory replaces the first scene.
  const std::string path = dir.File("live.scene");
  std::ofstream(path) << text;
  return path;
}

TEST(LiveSceneRun, ReadsTheSceneAtSceneAt) {
  TempDir dir;
  const std::string path = WriteLive(dir, "noise 5\n121800000 8000 75 am on=5/30@0\n");
  struct Case {
    const char* at;
    // The level expected when the program gets to its reading, not at the moment given. From 64.5
    // the reading falls near 65.7, after the 60 to 65 s window has closed, hence 5; from 28 it
    // falls near 29.2, still before the station returns at 30.
    int level;
  } cases[] = {{"0", 75}, {"10", 5}, {"31.5", 75}, {"28", 5}, {"61", 75}, {"64.5", 5}};
  // The program reads the meter some 1.2 s of machine time after a cold
  // start: the cases keep clear of the edges by more than that.
  for (const Case& c : cases) {
    const SimResult r = RunSim({"--scene", path, "--scene-at", c.at}, {"/F:121.8", "/M:AM", "/Q"}, dir);
    // The program hands back the level it read as its exit code.
    EXPECT_NEAR(r.exitCode, c.level, 2) << "--scene-at " << c.at << " " << r.out;
  }
  // A bad --scene-at is refused before anything runs.
  for (const char* bad : {"-1", "x", "1e3", "1..2", ""}) {
    // The refused values include a sign, an exponent and an empty string, so the switch takes
    // plain decimal numbers only. The message has to name the switch.
    const SimResult r = RunSim({"--scene", path, "--scene-at", bad}, {"/Q"}, dir);
    EXPECT_EQ(r.exitCode, 255) << bad;
    EXPECT_NE(r.out.find("--scene-at"), std::string::npos) << bad << ": " << r.out;
  }
}

TEST(LiveSceneRun, SameSceneSeedAndSwitchesReadTheSameBytes) {
  TempDir dir;
  const std::string path = WriteLive(dir,
                                     "noise 20\njitter 8\nseed 99\n"
                                     "909000 9000 70 am fade=30/9 on=20/25\n"
                                     "7030000 1000 60 cw cw=\"qz1abc\" wpm=22\n");
  for (const std::vector<std::string>& switches :
       {std::vector<std::string>{"/F:909k", "/M:AM", "/Q"}, {"/F:7.03", "/M:CW", "/Q"}}) {
    // The scene has jitter, a fade, a schedule and Morse, all of which depend on scene time, so
    // the runs are compared at several moments and on both stations.
    for (const char* at : {"0", "3.25", "17"}) {
      const SimResult one = RunSim({"--scene", path, "--scene-at", at}, switches, dir);
      const SimResult two = RunSim({"--scene", path, "--scene-at", at}, switches, dir);
      // 255 is what a refused run returns. Two runs refused alike would compare equal and prove
      // nothing, so that is ruled out first.
      ASSERT_NE(one.exitCode, 255) << one.out;
      EXPECT_EQ(one.exitCode, two.exitCode) << at;
      EXPECT_EQ(one.log, two.log) << "byte for byte at " << at;
    }
  }
}

// The living sample band: named stations, each on air at some moment, and
// the timed ones on their schedules.
TEST(LiveSceneSample, EveryStationIsNamedAndComesOnAir) {
  Scene scene;
  std::string error;
  ASSERT_TRUE(sim::LoadScene(TESS_SOURCE_DIR "/examples/live.scene", &scene, &error)) << error;
  ASSERT_GE(scene.stations.size(), 6u);
  int timed = 0, keyed = 0, fading = 0;
  for (const Station& s : scene.stations) {
    EXPECT_FALSE(s.name.empty()) << "line " << s.line;
    double on = 0;
    // Adds up the seconds on the air over 120 s of scene time, 0.01 s a sample. For a Morse
    // station the gaps between key-downs do not count.
    for (int i = 0; i < 12000; ++i) on += sim::StationLevelAt(s, i * 0.01) >= 0 ? 0.01 : 0;
    EXPECT_GT(on, 1.0) << s.name;
    if (s.on.periodSeconds > 0) {
      ++timed;
      // The window may cut a period short, so the total may be off by one on-time. For example, 4
      // s in every 30 should give 16 s, within 4.1. A station given both a schedule and Morse
      // would collect less than this, since its key is up part of the time.
      EXPECT_NEAR(on, 120.0 / s.on.periodSeconds * s.on.onSeconds, s.on.onSeconds + 0.1) << s.name;
    }
    keyed += !s.cw.empty();
    fading += s.fade.periodSeconds > 0;
  }
  EXPECT_GE(timed, 3);
  EXPECT_GE(keyed, 1);
  EXPECT_GE(fading, 1);
}

// ---- The band as the sound hears it ----

TEST(LiveSceneBandView, StationsNearAMomentMatchEveryStationChecked) {
  // A thousand stations at random places and widths, some living.
  std::mt19937 random(7);
  std::string text = "noise 9\nnoise 1000000-2000000 30\n";
  for (int i = 0; i < 1000; ++i) {
    const uint32_t f = 100000 + random() % 30000000;
    const uint32_t bw = 100 + random() % 20000;
    text += std::to_string(f) + " " + std::to_string(bw) + " " + std::to_string(random() % 121);
    // The steps of 3, 7 and 4 mix the traits: some stations have none, others one or two, and
    // those at multiples of 84 have all three.
    if (i % 3 == 0) text += " on=2/7@" + std::to_string(i % 5);
    if (i % 7 == 0) text += " cw=\"ab\" wpm=15";
    if (i % 4 == 0) text += " fade=20/5";
    text += "\n";
  }
  const Scene scene = Parse(text);
  const auto band = sim::MakeBandView(scene);
  // The same vector serves all the queries, so StationsNear has to replace what it holds. Stations
  // left over from an earlier query would show up in the comparison of ids.
  std::vector<sim::HeardStation> near;
  for (int q = 0; q < 200; ++q) {
    const double centre = 100000 + random() % 30000000;
    const double half = random() % 30000;
    const double t = (random() % 10000) / 100.0;
    band->StationsNear(centre, half, t, &near);
    std::vector<uint32_t> want;
    for (const Station& s : scene.stations) {
      // The plain check the view must agree with: a station counts when its band overlaps the
      // window, touching ends included. Dividing by 2.0 keeps the half hertz of an odd width.
      // Being on the air plays no part, so silent stations are listed too, with a negative level.
      if (s.frequencyHz + s.bandwidthHz / 2.0 >= centre - half && s.frequencyHz - s.bandwidthHz / 2.0 <= centre + half) {
        want.push_back(static_cast<uint32_t>(s.line));
      }
    }
    std::vector<uint32_t> got;
    for (const sim::HeardStation& h : near) {
      got.push_back(h.id);
      const Station& s = scene.stations[static_cast<size_t>(h.id - 3)];  // lines 3.. hold the stations
      EXPECT_EQ(h.frequencyHz, s.frequencyHz);
      EXPECT_EQ(h.bandwidthHz, s.bandwidthHz);
      EXPECT_EQ(h.modes, s.modes);
      EXPECT_EQ(h.keyed, !s.cw.empty());
      ASSERT_NE(h.audio, nullptr);
      EXPECT_DOUBLE_EQ(h.level, sim::StationLevelAt(s, t)) << "line " << h.id << " at " << t;
    }
    // The wanted ids are already in line order because the stations were walked in that order. The
    // view may report them in another, so its ids are sorted before comparing.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << "near " << centre << " +- " << half;
  }
  // 1.5 MHz lies inside the band with its own floor of 30, and 2.5 MHz outside it, where the
  // general 9 holds.
  EXPECT_EQ(band->NoiseAt(1500000), 30);
  EXPECT_EQ(band->NoiseAt(2500000), 9);
  // The view keeps its own copy: the scene may go.
  std::unique_ptr<sim::BandView> kept;
  {
    Scene brief = Parse("100000 1000 50 audio=tone:700\n");
    kept = sim::MakeBandView(brief);
  }
  // The scene is destroyed by now, so the frequency, and the sound reached through the audio
  // pointer, must come from what the view itself holds. A window of no width still finds the
  // station, whose band reaches from 99500 to 100500.
  kept->StationsNear(100000, 0, 0, &near);
  ASSERT_EQ(near.size(), 1u);
  EXPECT_EQ(near[0].audio->kind, StationAudio::Kind::kTone);
  EXPECT_DOUBLE_EQ(near[0].audio->toneHz, 700);
}

}  // namespace
}  // namespace tess::test
