// A receiver that stops answering does not pass its silence off as a
// reading: one line on standard error, exit 255, the receiver closed and
// the settings remembered as after any run that found it.
#include <string>
#include <vector>

#include "front_fixtures.h"
#include "support/sim_run.h"

namespace tess::test {
namespace {

// A receiver that answered the probe and then stopped answering, or whose
// meter never answers: the run reads no signal, says so in one line, exits
// 255, and still closes the receiver and remembers the settings.
TEST(SilentReceiver, ReadsNoSignalAndFailsTheRun) {
  struct DeadCase {
    const char* name;
    std::vector<std::string> sim;
    std::string port;
  };
  // A warm probe takes the state query, the power-state query (card only),
  // the volume query and 16 two-byte block reads; cut-after lets the
  // controller take one byte more, the first after the probe, and die.
  const DeadCase cases[] = {
      {"card dead after the probe", {"--warm", "--fault", "cut-after=36"}, "180"},
      {"unit on COM2 dead after the probe", {"--warm", "--at", "com2", "--fault", "cut-after=35"}, "2f8"},
      {"card stuck busy", {"--fault", "stuck-busy"}, "180"},
      {"card with a silent meter", {"--fault", "silent-meter"}, "180"},
      {"unit on COM2 with a silent meter", {"--at", "com2", "--fault", "silent-meter"}, "2f8"},
      {"second series, silent meter", {"--model", "562", "--warm", "--fault", "silent-meter"}, "180"},
  };
  for (const DeadCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const SimResult r = RunSim(c.sim, {"/N"}, dir);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.err, "tessctl: the receiver at port " + c.port + " did not answer the signal-strength query\n");
    EXPECT_TRUE(Contains(r.out, " was found at port " + c.port + "\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "DumpSettings: ")) << r.out;
    EXPECT_NE(ReadFile(dir.File("tessctl.ini")), "");
  }
}

// A meter that answers 0 is a reading (the strongest signal), not silence.
TEST(SilentReceiver, MeterAnsweringZeroIsAReading) {
  TempDir dir;
  const SimResult r = RunSim({"--model", "562", "--warm", "--meter", "42=0"}, {"/Q"}, dir);
  EXPECT_EQ(r.exitCode, 120);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace tess::test
