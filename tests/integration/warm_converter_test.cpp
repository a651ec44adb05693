// A warm start does not know where the frequency converter of the 2.6 and
// 4 GHz models was left: the run before may have ended above 1.6 GHz. Two
// whole runs sharing one receiver state, the second warm, must leave the
// receiver tuned where the second asked, by the receiver's own reckoning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sim_run.h"

namespace tess::test {
namespace {

// The receiver's own last "# tuned" frequencies in a byte log: one, or two
// where the words fit a station on either side of the LO; empty if none.
std::vector<std::string> LastTuned(const std::vector<std::string>& log) {
  std::string last;
  for (const std::string& line : log) {
    const size_t at = line.find("# tuned ");
    if (at != std::string::npos) last = line.substr(at + 8);
  }
  std::vector<std::string> each;
  for (size_t from = 0; !last.empty();) {
    const size_t cut = last.find(" or ", from);
    each.push_back(last.substr(from, cut == std::string::npos ? std::string::npos : cut - from));
    if (cut == std::string::npos) break;
    from = cut + 4;
  }
  return each;
}

bool Heard(const std::vector<std::string>& tuned, const std::string& hz) {
  for (const std::string& t : tuned) {
    if (t == hz) return true;
  }
  return false;
}

TEST(WarmConverter, SecondRunIsTunedWhereItAsked) {
  struct Pair {
    const char* first;
    const char* second;
    const char* tuned;
  };
  const Pair pairs[] = {
      {"/F:2000M", "/F:100M", "100000000"},
      {"/F:100M", "/F:2000M", "2000000000"},
      {"/F:2000M", "/F:1000M", "1000000000"},
  };
  for (const char* model : {"562", "582"}) {
    for (const char* at : {"180", "com2"}) {
      for (const Pair& p : pairs) {
        SCOPED_TRACE(std::string(model) + " at " + at + ": " + p.first + " then " + p.second);
        TempDir dir;
        const std::vector<std::string> sim = {"--model", model, "--at", at, "--state", dir.File("rx.state")};
        const std::string port = std::string(at) == "com2" ? "/P:2" : "/P:180";
        const SimResult first = RunSim(sim, {port, p.first, "/M:AM", "/Q"}, dir);
        ASSERT_LE(first.exitCode, 120) << first.err;
        const SimResult second = RunSim(sim, {port, p.second, "/M:AM", "/Q"}, dir);
        ASSERT_LE(second.exitCode, 120) << second.err;
        // A cold start mutes the receiver while it sets it up; a warm one
        // leaves the mute alone.
        ASSERT_FALSE(Contains(second.out, "UpdateMute(1)")) << "the second run must start warm: " << second.out;
        EXPECT_TRUE(Heard(LastTuned(second.log), p.tuned)) << ::testing::PrintToString(LastTuned(second.log));
      }
    }
  }
}

// Only where the converter exists: a warm run of a model without one sends
// nothing on its two-wire bus when it tunes.
TEST(WarmConverter, ModelsWithoutAConverterSendItNothing) {
  TempDir dir;
  const SimResult r = RunSim({"--model", "532", "--warm"}, {"/F:100M", "/Q"}, dir);
  ASSERT_LE(r.exitCode, 120);
  for (const std::string& line : r.log) EXPECT_EQ(line.find("# bus c"), std::string::npos) << line;
  EXPECT_TRUE(Heard(LastTuned(r.log), "100000000"));
}

}  // namespace
}  // namespace tess::test
