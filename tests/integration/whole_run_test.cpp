// Whole runs of the program on the emulated PC against the virtual receiver:
// what a user sees and what crosses the link, for every model.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/scripted_card.h"
#include "support/sim_run.h"

namespace tess::test {
namespace {

// The bytes the controller received, in order, from a byte log.
std::vector<uint8_t> BytesToController(const std::vector<std::string>& log) {
  std::vector<uint8_t> bytes;
  for (const auto& line : log) {
    auto pos = line.find(" > ");
    if (line.empty() || line[0] == '#' || pos == std::string::npos) continue;
    bytes.push_back(static_cast<uint8_t>(std::stoul(line.substr(pos + 3), nullptr, 16)));
  }
  return bytes;
}

bool HasRun(const std::vector<uint8_t>& hay, const std::vector<uint8_t>& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

const char kBanner[] = "Tessaro (R) for DOS, Version 2.50\n";

TEST(WholeRun, NoReceiverAnywhere) {
  TempDir dir;
  SimResult r = RunSim({"--none"}, {}, dir);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out.rfind(kBanner, 0), 0u) << r.out;
  EXPECT_TRUE(Contains(r.out, "Could not find a Tessaro receiver at port 0\n")) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir.File("tessctl.ini")));

  SimResult q = RunSim({"--none"}, {"/P:180", "/Q"}, dir);
  EXPECT_EQ(q.exitCode, 255);
  EXPECT_EQ(q.out, "Could not find a Tessaro receiver at port 180\n");
}

struct ModelCase {
  const char* model;
  const char* name;
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.model << " " << c.name; }

class ColdStartIdentifies : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ColdStartIdentifies, EveryModel) {
  TempDir dir;
  const ModelCase& c = GetParam();
  SimResult r = RunSim({"--model", c.model}, {}, dir);
  EXPECT_TRUE(Contains(r.out, std::string("A ") + c.name + "i was found at port 180\n")) << r.out;
  EXPECT_GE(r.exitCode, 0);
  EXPECT_LE(r.exitCode, 120);
  SimResult us = RunSim({"--model", c.model, "--us"}, {}, dir);
  EXPECT_TRUE(Contains(us.out, std::string("A ") + c.name + "i (US version) was found at port 180\n")) << us.out;
}

INSTANTIATE_TEST_SUITE_P(Models, ColdStartIdentifies,
                         ::testing::Values(ModelCase{"266", "TQ-1000"}, ModelCase{"306", "TQ-1500"},
                                           ModelCase{"311", "TQ-1550"}, ModelCase{"512", "TQ-3000"},
                                           ModelCase{"522", "TQ-3100"}, ModelCase{"527", "TQ-3150"},
                                           ModelCase{"532", "TQ-3200"}, ModelCase{"562", "TQ-3500"},
                                           ModelCase{"582", "TQ-3700"}, ModelCase{"768", "TQ-2000"}),
                         [](const auto& info) { return std::string("model") + info.param.model; });

TEST(WholeRun, WarmModel256UsesItsFormulaReader) {
  TempDir dir;
  // AM reply 236: adjusted byte 20, 0.775 x 20 = 15.5, read as 16.
  SimResult r = RunSim({"--warm", "--model", "256", "--meter", "42=236"}, {"/F:100", "/M:AM"}, dir);
  EXPECT_TRUE(Contains(r.out, "A TQ-1000i was found at port 180\n")) << r.out;
  EXPECT_EQ(r.exitCode, 16);
}

TEST(WholeRun, DefaultColdStartLeavesTheExpectedBlockAndASecondRunIsWarm) {
  TempDir dir;
  std::string state = dir.File("rx.state");
  SimResult first = RunSim({"--model", "266", "--state", state}, {}, dir);
  std::vector<uint8_t> sent = BytesToController(first.log);
  // The stored block of a default run: 80 96 98 00 01 00 .. 0A 01 BA, each byte
  // written as 13, B0+i, value.
  const uint8_t block[16] = {0x80, 0x96, 0x98, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0x01, 0xBA};
  std::vector<uint8_t> dump;
  for (int i = 0; i < 16; ++i) {
    dump.push_back(0x13);
    dump.push_back(static_cast<uint8_t>(0xB0 + i));
    dump.push_back(block[i]);
  }
  EXPECT_TRUE(HasRun(sent, dump));
  EXPECT_TRUE(HasRun(sent, {0x0D}));  // synchronised
  EXPECT_TRUE(HasRun(sent, {0x47}));  // identified

  SimResult second = RunSim({"--model", "266", "--state", state}, {}, dir);
  std::vector<uint8_t> again = BytesToController(second.log);
  EXPECT_TRUE(Contains(second.out, "A TQ-1000i was found at port 180\n")) << second.out;
  EXPECT_FALSE(HasRun(again, {0x0D}));
  EXPECT_FALSE(HasRun(again, {0x47}));
  EXPECT_TRUE(HasRun(again, {0x12, 0xB0}));
  EXPECT_TRUE(HasRun(again, {0x12, 0xBF}));
}

TEST(WholeRun, SecondSeriesSetUpTraces) {
  TempDir dir;
  SimResult r = RunSim({"--model", "311"}, {}, dir);
  EXPECT_TRUE(Contains(r.out, "Setting up series II receiver: SetIfGain2000(100): SetAgc2000(1): ")) << r.out;
  SimResult w = RunSim({"--model", "562", "--warm"}, {}, dir);
  EXPECT_TRUE(Contains(w.out, "Setting up series II receiver: ")) << w.out;
}

TEST(WholeRun, ReferenceTestFindsAnUnannouncedCrystal) {
  TempDir dir;
  SimResult r = RunSim({"--model", "266", "--xtal", "25.6"}, {}, dir);
  std::vector<uint8_t> sent = BytesToController(r.log);
  // Flag byte of the block written at close: bit 6, the 25.6 MHz reference.
  EXPECT_TRUE(HasRun(sent, {0x13, 0xB5, 0x40})) << Hex(sent);
}

TEST(WholeRun, FirstSeriesTuningMessageOnTheWire) {
  TempDir dir;
  SimResult r = RunSim({"--model", "266"}, {"/F:100", "/M:AM"}, dir);
  EXPECT_TRUE(HasRun(BytesToController(r.log), {0x6D, 0x2C, 0x6E, 0x00, 0x44, 0x6F, 0x1A, 0x34, 0x33, 0xF0}));
}

TEST(WholeRun, ConverterModelTrace) {
  TempDir dir;
  SimResult r = RunSim({"--model", "562"}, {"/F:2000M"}, dir);
  EXPECT_TRUE(Contains(r.out, "SetFreq2000(700000000): Ntot = 75930, R = 2048, ")) << r.out;
}

struct MeterCase {
  std::vector<std::string> sim;
  std::vector<std::string> switches;
  int exitCode;
};

TEST(WholeRun, ExitCodeCarriesTheSignalStrength) {
  const MeterCase cases[] = {
      {{"--model", "266", "--meter", "42=100"}, {"/F:100", "/M:AM"}, 48},
      {{"--model", "562", "--meter", "42=130"}, {"/F:100", "/M:AM"}, 35},
      {{"--model", "522", "--meter", "42=100"}, {"/F:1000", "/M:AM"}, 35},
  };
  for (const auto& c : cases) {
    TempDir dir;
    SimResult r = RunSim(c.sim, c.switches, dir);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.sim[1] << "\n" << r.out;
  }
}

TEST(WholeRun, SettingsFileRememberedAfterASuccessfulRun) {
  TempDir dir;
  SimResult r = RunSim({"--model", "266"}, {"/V:9", "/F:7.05"}, dir);
  std::ifstream f(dir.File("tessctl.ini"));
  std::stringstream text;
  text << f.rdbuf();
  EXPECT_EQ(text.str(),
            "[Main]\nFrequency=7050000\nMode=1\nVolume=9\nAtten=0\nMute=0\nPower=1\nBFO=0\nIFShift=0\nAGC=1\nIFGain=100\n");
}

}  // namespace
}  // namespace tess::test
