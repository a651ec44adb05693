// tessctl-scan --memories on the virtual receiver, in virtual time: one line
// per hit (start, frequency, peak level, name, duration), the same hits in
// the activity table, the group chosen, and the words it refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_run.h"

namespace tess::test {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l[0] != '#') lines.push_back(l);
  }
  return lines;
}

TEST(ScanTool, AMemoryScanPrintsEachHitAndLogsIt) {
  TempDir dir;
  std::ofstream(dir.File("band.scene")) << "noise 5\n"
                                           "119275000 8000 72 am on=4/30@6\n"
                                           "145637500 12500 80 fmn on=25/70@12\n";
  std::ofstream(dir.File("mem.csv")) << "number,name,frequency_hz,mode,squelch,step_hz,group,lockout,priority,comment\n"
                                        "1,Tower,119275000,AM,,25000,air,0,0,\n"
                                        "2,\"Rep \"\"east\"\"\",145637500,FMN,,12500,,0,0,\n"
                                        "3,Quiet,146000000,FMN,,12500,,0,0,\n";
  const std::vector<std::string> base = {TESS_SCAN_BINARY, "--sim", "--scene", dir.File("band.scene"), "--program",
                                         dir.File("T.EXE"), "--memories", dir.File("mem.csv"), "--squelch", "40",
                                         "--duration", "100"};
  std::vector<std::string> args = base;
  args.insert(args.end(), {"--activity", dir.File("a.sqlite3")});
  const ProgramRun run = RunProgram(args, TestHome(dir), dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> hits = Lines(run.out);
  // The tower at 6, 36, 66 and 96 s (4 s each), the repeater at 12 s (25 s)
  // and 82 s (cut at 100 s). The scan holds the repeater while the tower
  // calls at 96 s and comes to the tower's 36 s call only after the
  // repeater's hang time.
  ASSERT_EQ(hits.size(), 5u) << run.out;
  size_t tower = 0, repeater = 0;
  for (const std::string& h : hits) {
    std::istringstream in(h);
    std::string start, name;
    uint64_t hz = 0;
    int level = 0;
    double seconds = 0;
    in >> start >> hz >> level;
    in >> std::ws;
    std::getline(in, name, ' ');
    EXPECT_EQ(start.size(), 20u) << h;  // 2026-12-25T22:00:21Z
    if (hz == 119275000) {
      ++tower;
      EXPECT_EQ(name, "\"Tower\"");
    } else {
      ++repeater;
      EXPECT_EQ(hz, 145637500u);
      EXPECT_NE(h.find("\"Rep \\\"east\\\"\""), std::string::npos) << h;
    }
    in.clear();
    in.str(h.substr(h.rfind(' ') + 1));
    in >> seconds;
    EXPECT_GT(seconds, 0.0) << h;
    EXPECT_LE(seconds, 25.5) << h;
    EXPECT_GE(level, 70) << h;
  }
  EXPECT_EQ(tower, 3u);
  EXPECT_EQ(repeater, 2u);
  // The same hits in the table.
  FILE* p = popen(("sqlite3 '" + dir.File("a.sqlite3") + "' 'SELECT frequency_hz, peak_level FROM activity ORDER BY start_utc'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string rows;
  char line[256];
  while (std::fgets(line, sizeof line, p) != nullptr) rows += line;
  pclose(p);
  std::string expected;
  for (const std::string& h : hits) {
    std::istringstream in(h);
    std::string start, hz, level;
    in >> start >> hz >> level;
    expected += hz + "|" + level + "\n";
  }
  EXPECT_EQ(rows, expected);

  // The air group alone: only the tower.
  args = base;
  args.insert(args.end(), {"--group", "air"});
  const ProgramRun air = RunProgram(args, TestHome(dir), dir, "air");
  ASSERT_EQ(air.exitCode, 0) << air.err;
  const std::vector<std::string> airHits = Lines(air.out);
  ASSERT_EQ(airHits.size(), 4u) << air.out;  // 6, 36, 66, 96 s
  for (const std::string& h : airHits) EXPECT_NE(h.find(" 119275000 "), std::string::npos) << h;

  // Refused: a squelch out of range, a group with nothing in it, no file.
  for (const auto& [more, says] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--squelch", "121"}, "a level 0..120"},
           {{"--group", "marine"}, "no memory channel to scan in group marine"},
           {{"--memories", dir.File("none.csv")}, "no such file"}}) {
    args = base;
    args.insert(args.end(), more.begin(), more.end());
    const ProgramRun bad = RunProgram(args, TestHome(dir), dir, "bad");
    EXPECT_EQ(bad.exitCode, 255);
    EXPECT_NE(bad.err.find(says), std::string::npos) << bad.err;
  }
}

}  // namespace
}  // namespace tess::test
