// Whole runs of the program with the external unit on a COM port of the
// emulated PC: what the user sees, and what the byte log shows of the line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/serial_unit.h"
#include "support/serial_rig.h"
#include "support/sim_run.h"

namespace tess::test {
namespace {

std::vector<std::string> Events(const std::vector<std::string>& log) {
  std::vector<std::string> v;
  for (const auto& l : log) {
    if (!l.empty() && l[0] == '#' && l.rfind("# baud", 0) == 0) v.push_back(l);
  }
  return v;
}

// Index of the first log line equal to `bare` once the time stamp is cut.
size_t Find(const std::vector<std::string>& log, const std::string& bare, size_t from = 0) {
  for (size_t i = from; i < log.size(); ++i) {
    size_t sp = log[i].find(' ');
    if (sp != std::string::npos && log[i].substr(sp + 1) == bare) return i;
  }
  return log.size();
}

struct RunCase {
  const char* name;
  std::vector<std::string> sim;
  std::vector<std::string> switches;
  std::string expect;  // in the output
  int exitCode;        // -1: any signal strength (not 255)
};

class SerialRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(SerialRun, FindsOrRefuses) {
  const RunCase& c = GetParam();
  TempDir dir;
  SimResult r = RunSim(c.sim, c.switches, dir);
  EXPECT_TRUE(Contains(r.out, c.expect)) << r.out;
  if (c.exitCode >= 0) {
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
  } else {
    EXPECT_NE(r.exitCode, 255) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ports, SerialRun,
    ::testing::Values(
        RunCase{"Com2", {"--at", "com2"}, {"/P:2"}, "A TQ-1000e was found at port 2f8\n", -1},
        RunCase{"Com1Irq9", {"--at", "com1", "--irq", "9"}, {"/P:1,9"}, "A TQ-1000e was found at port 3f8\n", -1},
        RunCase{"Com4", {"--at", "com4", "--com-ports", "1,2,3,4"}, {"/P:4"},
                "A TQ-1000e was found at port 2e8\n", -1},
        RunCase{"SearchFindsCom2", {"--at", "com2"}, {}, "A TQ-1000e was found at port 2f8\n", -1},
        RunCase{"SearchFindsCom3", {"--at", "com3"}, {}, "A TQ-1000e was found at port 3e8\n", -1},
        RunCase{"Com4ByItself", {"--at", "com4"}, {"/P:4"}, "A TQ-1000e was found at port 2e8\n", -1},
        // The unit jumpered to IRQ 5 while the program listens on COM1's IRQ 4.
        RunCase{"WrongIrq", {"--at", "com1", "--irq", "5"}, {"/P:1"},
                "Could not find a Tessaro receiver at port 1\n", 255},
        RunCase{"PortNotFitted", {"--at", "com2", "--com-ports", "1"}, {"/P:2"},
                "Could not find a Tessaro receiver at port 2\n", 255},
        RunCase{"NothingOnThePort", {"--at", "com2"}, {"/P:1"}, "Could not find a Tessaro receiver at port 1\n", 255},
        RunCase{"PlainEcho", {"--at", "com2", "--fault", "plain-echo"}, {"/P:2"},
                "Could not find a Tessaro receiver at port 2\n", 255},
        RunCase{"IgnoreRtsStillWorks", {"--at", "com2", "--fault", "ignore-rts"}, {"/P:2"},
                "A TQ-1000e was found at port 2f8\n", -1}),
    [](const ::testing::TestParamInfo<RunCase>& i) { return std::string(i.param.name); });

// A first run meets a fresh receiver: the reset handshake switches the line
// to 38400, the settings block goes back at close, and 0xAE 0x0C returns the
// unit to 9600. The output ends with the trace of those bytes, no line break.
TEST(SerialRun, ColdStartRunsAt38400AndCloseReturnsTo9600) {
  TempDir dir;
  SimResult r = RunSim({"--at", "com2", "--model", "266"}, {"/P:2"}, dir);
  ASSERT_NE(r.exitCode, 255) << r.out;
  EXPECT_TRUE(Contains(r.out, "DumpSettings: 13, b0, 80, 13, b1, 96, ")) << r.out;
  const std::string tail = "13, bf, ba, ae, 0c, ";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);

  EXPECT_EQ(Events(r.log), (std::vector<std::string>{"# baud 38400", "# baud 9600"}));
  // The switch comes right after the handshake's 0x55 0xAA and the 0xAE 0x03.
  size_t sync = Find(r.log, "> 0d");
  size_t aa = Find(r.log, "< aa", sync);
  size_t ae = Find(r.log, "> ae", aa);
  size_t three = Find(r.log, "> 03", ae);
  ASSERT_LT(three, r.log.size());
  EXPECT_EQ(r.log[three + 1], "# baud 38400");
  EXPECT_EQ(r.log.back(), "# baud 9600");
}

// The second run finds the receiver running: no reset, so the line stays at
// 9600 for the whole run.
TEST(SerialRun, WarmStartStaysAt9600) {
  TempDir dir;
  std::vector<std::string> sim = {"--at", "com2", "--state", dir.File("unit.state")};
  SimResult first = RunSim(sim, {"/P:2", "/Q"}, dir);
  ASSERT_NE(first.exitCode, 255) << first.out;
  SimResult second = RunSim(sim, {"/P:2", "/Q"}, dir);
  ASSERT_NE(second.exitCode, 255) << second.out;
  EXPECT_EQ(second.exitCode, first.exitCode);
  EXPECT_EQ(second.out.rfind("07, 89, 12, b0, ", 0), 0u) << second.out;
  // Only the closing command, which finds the unit at 9600 already.
  EXPECT_EQ(Events(second.log), std::vector<std::string>{"# baud 9600"});
  EXPECT_EQ(Find(second.log, "> 0d"), second.log.size());
}

// Another backend hung on the unit's port (as the host tty bridge is) takes
// the line over: the program's bytes go to it and the unit hears nothing.
TEST(SerialRun, AttachedBackendReplacesTheUnit) {
  TempDir dir;
  SimOptions options;
  options.comPort = 2;
  options.programPath = dir.File("TESSCTL.EXE");
  options.keepLog = true;
  console::StringSink sink;
  console::SetSink(&sink);
  Rig rig(options);
  auto line = std::make_shared<ScriptedLine>(rig.machine());
  ASSERT_TRUE(rig.AttachSerialBackend(2, line));
  EXPECT_FALSE(rig.AttachSerialBackend(3, line));  // COM3 is not fitted
  int16_t status = rig.RunProgram({options.programPath, "/P:2", "/Q"});
  console::SetSink(nullptr);
  EXPECT_EQ(ExitCodeOf(status), 255);
  ASSERT_FALSE(line->received.empty());
  EXPECT_EQ(line->received[0], 0x07);
  EXPECT_EQ(Find(rig.log().Lines(), "> 07"), rig.log().Lines().size());
}

}  // namespace
}  // namespace tess::test
