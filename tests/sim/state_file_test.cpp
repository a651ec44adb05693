// The receiver state file: what is saved comes back, and a damaged file is
// refused as a whole with a message, never half applied.
#include <gtest/gtest.h>

#include <fstream>

#include "sim/state_file.h"
#include "support/sim_run.h"

namespace tess::test {
namespace {

sim::ReceiverState BusyState() {
  sim::ReceiverState s;
  s.model = 562;
  s.running = true;
  s.power = true;
  s.volume = 31;
  s.mute = true;
  s.atten = true;
  s.demodulator = 0x61;
  for (int i = 0; i < 16; ++i) s.block[i] = static_cast<uint8_t>(i * 17);
  s.latch = 0xBD;
  s.band0 = 0x80;
  s.band1 = 0xA3;
  s.bfoSelected = true;
  s.main = {true, true, true, 0x2C, 0x4800, {0x1A, 0xA2, 0x34}};
  s.bfo = {true, false, true, 0xC2, 0, {0x00, 0x8C, 0x30}};
  s.dac = 0x7FFF;
  s.converterState = 2;
  s.lineDivisor = 3;
  s.usSetup1 = 0x32;
  s.usSetup2 = 0x12;
  s.tuningAccepted = true;
  return s;
}

bool Same(const sim::ReceiverState& a, const sim::ReceiverState& b) {
  return sim::FormatState(a) == sim::FormatState(b);
}

TEST(StateFile, FormatParsesBackToTheSameState) {
  for (const sim::ReceiverState& s : {sim::ReceiverState(), BusyState()}) {
    sim::ReceiverState back;
    std::string error;
    ASSERT_TRUE(sim::ParseState(sim::FormatState(s), &back, &error)) << error;
    EXPECT_TRUE(Same(s, back));
    EXPECT_EQ(back.main.divider, s.main.divider);
    EXPECT_EQ(back.bfo.hasReference, s.bfo.hasReference);
  }
}

TEST(StateFile, DamagedTextIsRefusedWithAMessage) {
  const std::string good = sim::FormatState(BusyState());
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
  };
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"other file", "[Main]\nFrequency=10000000\n"},
      {"unknown item", replace("mute 1\n", "mood 1\n")},
      {"given twice", replace("mute 1\n", "mute 1\nmute 0\n")},
      {"missing item", replace("mute 1\n", "")},
      {"not hex", replace("volume 1f\n", "volume 1g\n")},
      {"signed", replace("volume 1f\n", "volume -1\n")},
      {"byte too wide", replace("volume 1f\n", "volume 100\n")},
      {"flag not 0 or 1", replace("running 1\n", "running 2\n")},
      {"no such converter state", replace("converter 2\n", "converter 3\n")},
      {"too few values", replace("band 80 a3\n", "band 80\n")},
      {"too many values", replace("band 80 a3\n", "band 80 a3 00\n")},
      {"line divisor 0", replace("line-divisor 03\n", "line-divisor 00\n")},
      {"text after the end", good + "model 0001\n"},
      {"blank line", replace("mute 1\n", "mute 1\n\n")},
  };
  for (const auto& [name, text] : cases) {
    sim::ReceiverState s = BusyState();
    s.volume = 7;
    std::string error;
    EXPECT_FALSE(sim::ParseState(text, &s, &error)) << name;
    EXPECT_FALSE(error.empty()) << name;
    EXPECT_EQ(error.find('\n'), std::string::npos) << name;
    EXPECT_EQ(s.volume, 7) << name;  // nothing applied
  }
}

TEST(StateFile, EveryTruncationIsRefused) {
  const std::string good = sim::FormatState(BusyState());
  // Cut anywhere before the end line is complete: refused.
  size_t endLine = good.rfind("end");
  for (size_t n = 0; n < endLine + 3; ++n) {
    sim::ReceiverState s;
    std::string error;
    EXPECT_FALSE(sim::ParseState(good.substr(0, n), &s, &error)) << n;
  }
}

TEST(StateFile, SavedFileLoadsBackAndAMissingOneIsNoError) {
  TempDir dir;
  std::string path = dir.File("rx.state");
  sim::ReceiverState loaded;
  bool exists = true;
  std::string error;
  ASSERT_TRUE(sim::LoadStateFile(path, &loaded, &exists, &error)) << error;
  EXPECT_FALSE(exists);

  ASSERT_TRUE(sim::SaveStateFile(path, BusyState(), &error)) << error;
  ASSERT_TRUE(sim::SaveStateFile(path, BusyState(), &error)) << error;  // replaces
  ASSERT_TRUE(sim::LoadStateFile(path, &loaded, &exists, &error)) << error;
  EXPECT_TRUE(exists);
  EXPECT_TRUE(Same(loaded, BusyState()));
  // Nothing but the state file is left in the directory.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST(StateFile, UnreadableOrUnwritablePlaces) {
  TempDir dir;
  sim::ReceiverState s;
  bool exists = false;
  std::string error;
  EXPECT_FALSE(sim::LoadStateFile(dir.path, &s, &exists, &error));  // a directory
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_FALSE(sim::SaveStateFile(dir.File("no/such/dir/rx.state"), s, &error));
  EXPECT_FALSE(error.empty());

  std::string damaged = dir.File("damaged.state");
  std::ofstream(damaged) << "tessctl-sim receiver state 1\nmodel zz\nend\n";
  error.clear();
  EXPECT_FALSE(sim::LoadStateFile(damaged, &s, &exists, &error));
  EXPECT_TRUE(exists);
  EXPECT_NE(error.find("damaged state file"), std::string::npos) << error;
}

}  // namespace
}  // namespace tess::test
