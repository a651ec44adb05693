// One entry of the receiver facts changed through the test seam, and every
// program above the driver follows it: the one-shot program's refusals and
// switches, the session's refusals, the rig-control protocol, the scan
// tool's mode words and the page's first message. The virtual receiver keeps
// its own description of the hardware, so it is the facts alone that move.
#include "record/receiver_facts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "rigctl/protocol.h"
#include "scan/session_tuner.h"
#include "scan/units.h"
#include "session/session.h"
#include "support/sim_run.h"
#include "web/messages.h"
#include "web/receiver_view.h"

namespace tess::test {
namespace {

using session::Session;
using session::Status;

// A session open on a virtual receiver, with a rig-control dispatcher and
// the scan tool's tuner over it.
struct Open {
  explicit Open(const std::vector<std::string>& sim) : rig(SimOptionsOf(sim)) {
    platform::SetCurrent(&rig.machine());
    EXPECT_EQ(session.Open(), Status::kOk);
  }
  ~Open() {
    session.Close();
    platform::SetCurrent(nullptr);
  }
  std::string Rigctl(const std::string& line) {
    std::string out;
    dispatcher.Line(line, &out);
    return out;
  }
  std::string Hello() {
    return web::HelloMessage(web::FactsOf(session.ModelFacts(), "tessctld"), web::StateOf(session.Known()),
                             web::ScopeSettings{}, true);
  }
  Rig rig;
  Session session;
  rigctl::Dispatcher dispatcher{session};
  scan::SessionTuner tuner{session};
};

TEST(ReceiverFacts, AMovedLockoutEdgeReachesEverySurface) {
  const std::vector<std::string> us = {"--model", "562", "--us", "--warm"};
  // Before: 810 MHz is outside the locked-out bands.
  {
    TempDir dir;
    EXPECT_EQ(RunSim(us, {"/F:810"}, dir).err, "");
    Open rx(us);
    EXPECT_EQ(rx.session.SetFrequency(810000000), Status::kOk);
  }

  facts::Table moved = facts::BuiltIn();
  moved.usLockout[0].lowHz = 800000000;
  facts::ScopedTable seam(moved);

  TempDir dir;
  EXPECT_EQ(RunSim(us, {"/F:810"}, dir).err, "tessctl: frequency 810 MHz refused: a US version does not tune 800 - 849 MHz\n");

  Open rx(us);
  EXPECT_EQ(rx.session.SetFrequency(810000000), Status::kOutOfRange);
  EXPECT_EQ(rx.session.SetFrequency(800000000), Status::kOk);  // the edge itself is allowed
  EXPECT_EQ(rx.Rigctl("F 810000000"), "RPRT -9\n");
  const std::string state = rx.Rigctl("\\dump_state");
  EXPECT_TRUE(Contains(state, " 800000000.000000 0x")) << state;
  EXPECT_FALSE(Contains(state, "825000000")) << state;
  EXPECT_TRUE(Contains(rx.Rigctl("\\dump_caps"), "Hz - 800000000 Hz"));
  EXPECT_EQ(rx.tuner.Tune(810000000), scan::Status::kRefused);
  EXPECT_TRUE(Contains(rx.Hello(), "\"lockout\":[[800000000,849000000],[870000000,894000000]]")) << rx.Hello();
}

TEST(ReceiverFacts, ARenamedModeReachesEverySurface) {
  facts::Table renamed = facts::BuiltIn();
  renamed.modes[1] = {1, "AMB", 'B', "AM", 9000, "Broadcast"};
  facts::ScopedTable seam(renamed);

  const std::vector<std::string> sim = {"--model", "266", "--warm"};
  TempDir dir;
  EXPECT_EQ(RunSim(sim, {"/M:LSB"}, dir).err, "tessctl: mode LSB refused: this receiver has only CW, AMB, FMN, FMW\n");
  TempDir dir2;
  const SimResult byLetter = RunSim(sim, {"/M:B"}, dir2);
  EXPECT_EQ(byLetter.err, "");
  EXPECT_NE(byLetter.exitCode, 255);
  TempDir dir3;
  EXPECT_TRUE(Contains(RunSim(sim, {"/M:A"}, dir3).out, "Unrecogized parameter on the command line: \"/M:A\""))
      << "the old letter is no mode any more";

  EXPECT_STREQ(session::ModeName(1), "AMB");
  Open rx(sim);
  EXPECT_EQ(rx.Rigctl("M AM 0"), "RPRT 0\n");
  EXPECT_EQ(rx.session.Mode(), 1);
  EXPECT_EQ(rx.Rigctl("m"), "AM\n9000\n");
  EXPECT_TRUE(Contains(rx.Rigctl("\\dump_state"), "\n0x1 9000\n"));
  EXPECT_TRUE(Contains(rx.Rigctl("\\dump_caps"), "AM 9000 Hz"));

  EXPECT_EQ(scan::ParseMode("amb"), 1);
  EXPECT_EQ(scan::ParseMode("B"), 1);
  EXPECT_EQ(scan::ParseMode("AM"), -1);
  EXPECT_STREQ(scan::ModeName(1), "AMB");
  EXPECT_TRUE(Contains(scan::ModeWords(true), "CW, AMB (B), FMN (N)"));

  const std::string hello = rx.Hello();
  EXPECT_TRUE(Contains(hello, R"({"label":"Broadcast","name":"AMB"})")) << hello;
  EXPECT_TRUE(Contains(hello, R"("mode":"AMB")")) << hello;
  web::Request request;
  std::string error;
  ASSERT_TRUE(web::ParseRequest(R"({"op":"mode","mode":"AMB"})", &request, &error)) << error;
  EXPECT_EQ(request.mode, 1);
  EXPECT_FALSE(web::ParseRequest(R"({"op":"mode","mode":"AM"})", &request, &error));
}

}  // namespace
}  // namespace tess::test
