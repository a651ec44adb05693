// The byte log records only where someone asked: a run with neither a log
// file nor a test reading it back keeps nothing (a server on the virtual
// receiver must not grow with every byte), a test's memory is bounded, and
// the lines kept in memory are the lines a --log file gets.
#include <gtest/gtest.h>

#include <fstream>

#include "sim/byte_log.h"
#include "support/sim_run.h"

namespace tess::test {
namespace {

std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Place {
  int comPort;  // 0: the card
  const char* port;
};
const Place kPlaces[] = {{0, "/P:180"}, {2, "/P:2"}};

TEST(ByteLog, AWholeRunKeepsNothingUnlessAsked) {
  for (const Place& place : kPlaces) {
    TempDir dir;
    sim::SimOptions o;
    o.comPort = place.comPort;
    o.programPath = dir.File("TESSCTL.EXE");
    sim::Rig rig(o);
    rig.RunProgram({o.programPath, place.port, "/F:7.05"});
    // The bytes were counted (the run's accounting), none was kept.
    EXPECT_GT(rig.log().BytesToController(), 50u) << place.port;
    EXPECT_GT(rig.log().BytesFromController(), 0u) << place.port;
    EXPECT_TRUE(rig.log().Lines().empty()) << place.port;
    EXPECT_FALSE(rig.log().Recording());
  }
}

TEST(ByteLog, TheLinesKeptAreTheLinesWritten) {
  for (const Place& place : kPlaces) {
    TempDir dir;
    sim::SimOptions o;
    o.comPort = place.comPort;
    o.programPath = dir.File("TESSCTL.EXE");
    o.logFile = dir.File("run.log");
    o.keepLog = true;
    sim::Rig rig(o);
    rig.RunProgram({o.programPath, place.port, "/F:7.05"});
    const std::vector<std::string> written = FileLines(o.logFile);
    ASSERT_GT(written.size(), 50u) << place.port;
    // The file ends with the run's accounting; memory has it too, and the
    // two agree line for line.
    ASSERT_EQ(written.back().rfind("# stats ", 0), 0u) << written.back();
    std::vector<std::string> kept = rig.log().Lines();
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), written.back());
    EXPECT_EQ(kept, written) << place.port;
    EXPECT_EQ(rig.log().LinesNotKept(), 0u);
  }
}

TEST(ByteLog, MemoryIsBoundedAndStampsAreFormattedWhenRead) {
  sim::ByteLog log(nullptr);
  log.ToController(0x07);  // before anyone asked: counted only
  log.KeepInMemory(true, 3);
  log.ToController(0x0d);
  log.Event("reset");
  log.FromController(0xaa);
  log.FromController(0x55);  // over the bound
  log.Event("dropped");
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"0.000 > 0d", "# reset", "0.000 < aa"}));
  EXPECT_EQ(log.LinesNotKept(), 2u);
  EXPECT_EQ(log.BytesToController(), 2u);
  EXPECT_EQ(log.BytesFromController(), 2u);
  log.KeepInMemory(false);
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(log.LinesNotKept(), 0u);
}

}  // namespace
}  // namespace tess::test
