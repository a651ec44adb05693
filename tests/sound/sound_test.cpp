// The virtual receiver's sound, measured on rendered audio: the receiver is
// set by a whole program run (the driver computes its synthesizer words and
// BFO), the band is a small fake one, and the sound is what the renderer
// makes of the receiver's own state.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/goertzel.h"
#include "platform/console.h"
#include "sim/audio_out.h"
#include "sim/band_view.h"
#include "sim/controller.h"
#include "sim/rig.h"
#include "sim/scene.h"
#include "sim/sound.h"
#include "support/sim_run.h"

namespace tess::test {
namespace {

using sim::BandView;
using sim::HeardStation;
using sim::Sound;
using sim::StationAudio;

// A band of a few stations, on air for ever at their levels.
class FakeBand final : public BandView {
 public:
  struct Entry {
    double hz;
    double bandwidthHz;
    double level;
    StationAudio audio;
    uint8_t modes = 0xFF;
    bool keyed = false;
  };
  explicit FakeBand(std::vector<Entry> entries, double noise = 0) : entries_(std::move(entries)), noise_(noise) {}
  void StationsNear(double centreHz, double halfWidthHz, double, std::vector<HeardStation>* out) const override {
    out->clear();
    for (size_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      if (std::abs(e.hz - centreHz) > halfWidthHz + e.bandwidthHz / 2) continue;
      out->push_back({e.hz, e.bandwidthHz, e.level, e.modes, e.keyed, &e.audio, static_cast<uint32_t>(i + 1)});
    }
  }
  double NoiseAt(double) const override { return noise_; }

 private:
  std::vector<Entry> entries_;
  double noise_;
};

StationAudio Tone(double hz) { return {StationAudio::Kind::kTone, hz, ""}; }
StationAudio Dtmf(const std::string& digits) { return {StationAudio::Kind::kDtmf, 0, digits}; }
StationAudio Silent() { return {StationAudio::Kind::kSilence, 0, ""}; }
StationAudio Carrier() { return {}; }

// A receiver as a program run with `switches` left it.
struct Receiver {
  TempDir dir;
  std::unique_ptr<sim::Rig> rig;
  Receiver(const std::vector<std::string>& simArgs, std::vector<std::string> switches) {
    std::vector<std::string> args = simArgs;
    args.push_back("--program");
    args.push_back(dir.File("TESSCTL.EXE"));
    rig = std::make_unique<sim::Rig>(SimOptionsOf(args));
    console::StringSink sink;
    console::SetSink(&sink);
    switches.insert(switches.begin(), dir.File("TESSCTL.EXE"));
    rig->RunProgram(switches);
    console::SetSink(nullptr);
  }
  const sim::Controller& controller() { return *rig->controller(); }
};

// `seconds` of sound after the first 50 ms (the gains settling).
std::vector<int16_t> Listen(Receiver& receiver, const BandView& band, double seconds, uint64_t seed = 1) {
  sim::SoundSetup setup;
  setup.seed = seed;
  setup.switchable = receiver.rig->options().comPort == 0;
  Sound sound(receiver.controller(), band, setup);
  std::vector<int16_t> skip(2400);
  sound.Render(skip.data(), skip.size());
  std::vector<int16_t> out(static_cast<size_t>(seconds * 48000));
  sound.Render(out.data(), out.size());
  return out;
}

std::string Hz(double hz) { return "/F:" + std::to_string(static_cast<long long>(hz)) + "Hz"; }

// The beat note on a CW carrier: |carrier - tuned + BFO offset|, on both
// sides of the crossover of a receiver whose BFO tunes CW, and on a receiver
// whose CW goes through the IF shift (no BFO offset of its own).
TEST(CwBeatNote, FollowsCarrierTuningAndBfo) {
  struct Case {
    const char* model;
    double tunedHz;
    double carrierOffsetHz;
    int bfo;
  };
  const Case cases[] = {
      {"266", 7000000, 300, 1000},   {"266", 7000000, 300, -1000}, {"266", 7000000, -450, 1000},
      {"266", 7000000, -450, -1000}, {"266", 600000000, 300, 1000}, {"266", 600000000, -450, -1000},
      {"311", 7000000, 700, 0},      {"311", 7000000, -600, 0},    {"311", 900000000, 800, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("model ") + c.model + " tuned " + std::to_string(c.tunedHz) + " carrier " +
                 std::to_string(c.carrierOffsetHz) + " bfo " + std::to_string(c.bfo));
    std::vector<std::string> switches = {Hz(c.tunedHz), "/M:CW", "/V:31"};
    if (c.bfo != 0) switches.push_back("/B:" + std::to_string(c.bfo));
    Receiver receiver({"--model", c.model}, switches);
    FakeBand band({{c.tunedHz + c.carrierOffsetHz, 100, 60, Carrier(), sim::ModeBit(sim::kCw)}});
    const std::vector<int16_t> sound = Listen(receiver, band, 1.0);
    const double expected = std::abs(c.carrierOffsetHz + c.bfo);
    EXPECT_NEAR(PeakHz(sound, 100, 3000), expected, 3.0);
    EXPECT_GT(RmsDbfs(sound), -30.0);
  }
}

// A sideband receiver tuned 200 Hz below a station sending a 1000 Hz tone
// hears it 200 Hz higher in USB, 200 Hz lower in LSB.
TEST(SidebandVoice, MistuningShiftsThePitch) {
  struct Case {
    const char* model;
    const char* mode;
    double expected;
  };
  for (const Case& c : {Case{"311", "/M:USB", 1200}, Case{"311", "/M:LSB", 800}, Case{"527", "/M:USB", 1200},
                        Case{"306", "/M:USB", 1200}, Case{"306", "/M:LSB", 800}}) {
    SCOPED_TRACE(std::string(c.model) + " " + c.mode);
    Receiver receiver({"--model", c.model}, {Hz(14200000), c.mode, "/V:31"});
    FakeBand band({{14200200, 100, 60, Tone(1000)}});
    EXPECT_NEAR(PeakHz(Listen(receiver, band, 1.0), 300, 2500), c.expected, 3.0);
  }
}

TEST(AmSound, ToneStationIsHeardAtItsPitchAndLoudnessFollowsItsLevel) {
  Receiver receiver({}, {Hz(10000000), "/M:AM", "/V:31"});
  FakeBand band({{10000000, 10000, 50, Tone(1000)}}, 5);
  const std::vector<int16_t> sound = Listen(receiver, band, 1.0);
  EXPECT_NEAR(PeakHz(sound, 100, 5000), 1000.0, 3.0);
  // The tone carries nearly all of the sound.
  const double tone = GoertzelPower(sound.data(), sound.size(), 1000.0);
  EXPECT_GT(10 * std::log10(tone / 2.0) - RmsDbfs(sound), -1.0);

  // Louder with a stronger carrier, weaker with a weaker one.
  double last = -200;
  for (double level : {10.0, 30.0, 60.0, 100.0}) {
    FakeBand at({{10000000, 10000, level, Tone(1000)}}, 0);
    const std::vector<int16_t> s = Listen(receiver, at, 0.5);
    const double db = 10 * std::log10(GoertzelPower(s.data(), s.size(), 1000.0));
    EXPECT_GT(db, last) << "level " << level;
    last = db;
  }
  // A station off the tuned frequency by more than half its bandwidth is
  // not heard.
  FakeBand off({{10010000, 10000, 60, Tone(1000)}}, -60);
  const std::vector<int16_t> s = Listen(receiver, off, 0.5);
  EXPECT_LT(10 * std::log10(GoertzelPower(s.data(), s.size(), 1000.0) + 1e-20), -80.0);
}

// Our own DTMF decoder: the strongest of the four row and of the four column
// tones in the middle of each 100 ms tone slot, each well above its rivals.
std::string DecodeDtmf(const std::vector<int16_t>& sound, size_t slots) {
  static const double rows[4] = {697, 770, 852, 941};
  static const double columns[4] = {1209, 1336, 1477, 1633};
  static const char keys[4][5] = {"123A", "456B", "789C", "*0#D"};
  std::string out;
  for (size_t k = 0; k < slots; ++k) {
    const size_t start = k * 9600 + 480;  // 10 ms into the tone
    auto strongest = [&](const double* set, double* margin) {
      int best = 0;
      double p[4];
      for (int i = 0; i < 4; ++i) {
        p[i] = GoertzelPower(sound.data() + start, 3840, set[i]);
        if (p[i] > p[best]) best = i;
      }
      double second = 0;
      for (int i = 0; i < 4; ++i) {
        if (i != best) second = std::max(second, p[i]);
      }
      *margin = 10 * std::log10(p[best] / (second + 1e-20));
      return best;
    };
    double rowMargin = 0, columnMargin = 0;
    const int r = strongest(rows, &rowMargin);
    const int c = strongest(columns, &columnMargin);
    out += (rowMargin > 15 && columnMargin > 15) ? keys[r][c] : '?';
    // The gap after it is quiet at both tones.
    const double gap = GoertzelPower(sound.data() + start + 4800, 3840, rows[r]) +
                       GoertzelPower(sound.data() + start + 4800, 3840, columns[c]);
    const double tone = GoertzelPower(sound.data() + start, 3840, rows[r]);
    if (10 * std::log10(tone / (gap + 1e-20)) < 30) out += '!';
  }
  return out;
}

TEST(AmSound, DtmfStationSendsItsDigitsOverAndOver) {
  Receiver receiver({}, {Hz(10000000), "/M:AM", "/V:31"});
  FakeBand band({{10000000, 10000, 70, Dtmf("159#A*0")}}, 0);
  sim::SoundSetup setup;
  Sound sound(receiver.controller(), band, setup);
  std::vector<int16_t> samples(14 * 9600);
  // Pulled in odd pieces, as a server would.
  size_t done = 0;
  for (size_t piece = 1; done < samples.size(); piece = piece * 3 % 997 + 1) {
    const size_t n = std::min(piece, samples.size() - done);
    sound.Render(samples.data() + done, n);
    done += n;
  }
  EXPECT_EQ(DecodeDtmf(samples, 14), "159#A*0159#A*0");
}

// Mute, volume 0 and the power off are silence.
TEST(Silence, MuteVolumeZeroAndPowerOff) {
  FakeBand band({{10000000, 10000, 80, Tone(1000)}}, 30);
  struct Case {
    std::vector<std::string> sim;
    std::vector<std::string> switches;
    bool silent;
  };
  const Case cases[] = {
      {{}, {Hz(10000000), "/V:31", "/MU:ON"}, true},
      {{}, {Hz(10000000), "/V:0"}, true},
      {{}, {Hz(10000000), "/V:31", "/POW:OFF"}, true},
      {{}, {Hz(10000000), "/V:1"}, false},
      // The external unit: the program mutes it for "off".
      {{"--at", "com2"}, {"/P:2", Hz(10000000), "/V:31", "/POW:OFF"}, true},
      {{"--at", "com2"}, {"/P:2", Hz(10000000), "/V:31"}, false},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const auto& s : c.switches) name += s + " ";
    SCOPED_TRACE(name);
    Receiver receiver(c.sim, c.switches);
    const std::vector<int16_t> sound = Listen(receiver, band, 0.5);
    if (c.silent) {
      EXPECT_LT(PeakDbfs(sound), -80.0);
    } else {
      EXPECT_GT(RmsDbfs(sound), -60.0);
    }
  }
}

TEST(Volume, LouderStepByStep) {
  FakeBand band({{10000000, 10000, 60, Tone(1000)}}, 0);
  double last = -200;
  for (int v : {1, 5, 10, 20, 30, 31}) {
    Receiver receiver({}, {Hz(10000000), "/V:" + std::to_string(v)});
    const double db = RmsDbfs(Listen(receiver, band, 0.25));
    EXPECT_GT(db, last + 0.5) << "volume " << v;
    last = db;
  }
  EXPECT_GT(last, -20.0);
}

TEST(Attenuator, LowersSignalAndNoise) {
  FakeBand station({{10000000, 10000, 40, Tone(1000)}}, 0);
  FakeBand noise({}, 20);
  for (const FakeBand* band : {&station, &noise}) {
    Receiver dx({}, {Hz(10000000), "/V:31", "/D"});
    Receiver local({}, {Hz(10000000), "/V:31", "/L"});
    const double open = RmsDbfs(Listen(dx, *band, 0.5));
    const double attenuated = RmsDbfs(Listen(local, *band, 0.5));
    EXPECT_GT(open, -60.0);
    EXPECT_LT(attenuated, open - 6.0);
  }
}

// FM: a loud hiss on an empty channel that gives way as a carrier rises.
TEST(FmSound, HissQuietensAsTheLevelRises) {
  Receiver receiver({}, {Hz(145500000), "/M:N", "/V:31"});
  double last = 0;
  for (double level : {-1.0, 20.0, 30.0, 40.0, 60.0}) {
    std::vector<FakeBand::Entry> entries;
    if (level >= 0) entries.push_back({145500000, 12500, level, Silent()});
    FakeBand band(entries, 10);
    const double db = RmsDbfs(Listen(receiver, band, 0.5));
    if (level < 0) {
      EXPECT_GT(db, -15.0) << "the empty channel hisses loud";
    } else {
      EXPECT_LT(db, last - 2.0) << "level " << level;
    }
    last = db;
  }
  EXPECT_LT(last, -40.0);
  // And the programme comes through the quietened channel.
  FakeBand tone({{145500000, 12500, 60, Tone(1500)}}, 10);
  EXPECT_NEAR(PeakHz(Listen(receiver, tone, 0.5), 200, 5000), 1500.0, 3.0);
}

// The same seed gives the same sound however it is pulled; another seed
// another hiss.
TEST(SoundClock, DeterministicWhateverTheBlockSize) {
  Receiver receiver({}, {Hz(10000000), "/V:20"});
  FakeBand band({{10000000, 10000, 30, {StationAudio::Kind::kVoice, 0, ""}},
                 {10000500, 10000, 25, {StationAudio::Kind::kMusic, 0, ""}}},
                10);
  auto pull = [&](size_t block, uint64_t seed) {
    sim::SoundSetup setup;
    setup.seed = seed;
    setup.startSeconds = 12.5;
    Sound sound(receiver.controller(), band, setup);
    std::vector<int16_t> out(24000);
    for (size_t done = 0; done < out.size(); done += block) {
      sound.Render(out.data() + done, std::min(block, out.size() - done));
    }
    EXPECT_DOUBLE_EQ(sound.SceneSeconds(), 13.0);
    return out;
  };
  const std::vector<int16_t> whole = pull(24000, 7);
  EXPECT_EQ(pull(1, 7), whole);
  EXPECT_EQ(pull(101, 7), whole);
  EXPECT_NE(pull(24000, 8), whole);
  EXPECT_GT(RmsDbfs(whole), -40.0);
}

// A keyed carrier follows its level without clicks: the keying edges take
// a few milliseconds, so no sample jumps far from the last.
TEST(CwBeatNote, KeyedCarrierHasSoftEdges) {
  class Keyed final : public BandView {
   public:
    void StationsNear(double, double, double seconds, std::vector<HeardStation>* out) const override {
      out->clear();
      const bool down = static_cast<int>(seconds / 0.06) % 2 == 0;
      out->push_back({7000600, 100, down ? 70.0 : -1.0, sim::ModeBit(sim::kCw), true, &audio_, 1});
    }
    double NoiseAt(double) const override { return -60; }
    StationAudio audio_;
  } band;
  Receiver receiver({}, {Hz(7000000), "/M:CW", "/V:31"});
  const std::vector<int16_t> sound = Listen(receiver, band, 0.6);
  int worst = 0, peak = 0;
  for (size_t i = 1; i < sound.size(); ++i) {
    worst = std::max(worst, std::abs(sound[i] - sound[i - 1]));
    peak = std::max(peak, std::abs(static_cast<int>(sound[i])));
  }
  // A 600 Hz sine of that peak moves at most peak * 2 pi 600 / 48000 per
  // sample; a click would jump much further.
  EXPECT_GT(peak, 3000);
  EXPECT_LT(worst, peak * 0.12);
  // Key up in the middle of a space: silence there.
  const std::vector<int16_t> space(sound.begin() + 48000 * 0.07 - 2400 + 1000, sound.begin() + 48000 * 0.07 - 2400 + 1500);
  EXPECT_LT(PeakDbfs(space), -60.0);
}

// tessctl-sim --audio-out writes a WAV file that another program reads as
// 48000 samples/s mono of the asked length.
TEST(AudioOut, TessctlSimWritesAWavFile) {
  if (system("command -v sndfile-info >/dev/null 2>&1") != 0) GTEST_SKIP() << "sndfile-info is not installed";
  TempDir dir;
  const std::string wav = dir.File("band.wav");
  const std::string command = std::string("HOME=") + dir.path + " XDG_CONFIG_HOME=" + dir.path +
                              " XDG_DATA_HOME=" + dir.path + " " + TESS_SIM_BINARY + " --program " +
                              dir.File("T.EXE") + " --audio-out " + wav +
                              " --audio-seconds 0.75 -- /F:10 /V:20 /Q >/dev/null 2>&1";
  ASSERT_EQ(system(command.c_str()), 47 << 8) << "the program's own status";
  FILE* info = popen(("sndfile-info " + wav).c_str(), "r");
  ASSERT_NE(info, nullptr);
  std::string text;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, info) != nullptr) text += buffer;
  pclose(info);
  EXPECT_TRUE(Contains(text, "Sample Rate : 48000")) << text;
  EXPECT_TRUE(Contains(text, "Frames      : 36000")) << text;
  EXPECT_TRUE(Contains(text, "Channels    : 1")) << text;

  // A file that cannot be written fails the run with one line.
  const std::string bad = std::string(TESS_SIM_BINARY) + " --program " + dir.File("T.EXE") +
                          " --audio-out " + dir.File("no/such/dir.wav") + " -- /Q >/dev/null 2>&1";
  EXPECT_EQ(system(bad.c_str()), 255 << 8);
}

TEST(AudioOut, OptionsAreChecked) {
  for (const char* bad : {"x", "1.", ".", "-1", "3601", "1.2.3"}) {
    std::vector<std::string> all = {"tessctl-sim", "--audio-seconds", bad};
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    sim::SimOptions options;
    std::string error;
    EXPECT_EQ(sim::ParseSimOptions(3, argv.data(), &options, &error), -1) << bad;
    EXPECT_TRUE(Contains(error, "--audio-seconds")) << error;
  }
  const sim::SimOptions o = SimOptionsOf({"--audio-out", "a.wav", "--audio-seconds", "0.25"});
  EXPECT_EQ(o.audioOut, "a.wav");
  EXPECT_DOUBLE_EQ(o.audioSeconds, 0.25);
}

}  // namespace
}  // namespace tess::test
