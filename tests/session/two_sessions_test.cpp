// Two sessions in one process, each on its own virtual PC with its own
// virtual receiver, driven in turn: each keeps its own driver state (handle
// table, serial link), its own known state and observers, and each
// receiver's byte log holds its own session's bytes only. Nothing is made
// current for the process.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/platform.h"
#include "session/session.h"
#include "sim/controller.h"
#include "support/sim_run.h"

namespace tess::test {
namespace {

using session::Session;
using session::Status;

struct Side {
  explicit Side(const std::vector<std::string>& sim)
      : rig(SimOptionsOf(sim)), session(session::Context{&rig.machine(), &trace}) {
    rig.log().KeepInMemory(true);
    session.AddObserver([this] { ++changes; });
  }
  size_t LogLines() { return rig.log().Lines().size(); }
  bool Tuned(double hz) {
    for (double t : rig.controller()->TunedHz()) {
      if (t > hz - 50 && t < hz + 50) return true;
    }
    return false;
  }
  Rig rig;
  console::StringSink trace;
  Session session;
  int changes = 0;
};

TEST(TwoSessions, SideBySideEachKeepsItsOwnReceiver) {
  // Both serial units on COM2 of their own PC: the same UART base and IRQ,
  // so a serial ring or handle shared between them would mix their bytes.
  Side a({"--model", "311", "--at", "com2", "--meter", "10=100", "--meter", "11=100", "--meter", "41=100", "--meter",
          "42=100"});
  Side b({"--model", "532", "--at", "com2", "--us", "--meter", "10=220", "--meter", "11=220", "--meter", "41=220",
          "--meter", "42=220"});
  ASSERT_EQ(platform::CurrentOrNull(), nullptr);

  ASSERT_EQ(a.session.Open(), Status::kOk);
  ASSERT_EQ(b.session.Open(), Status::kOk);
  EXPECT_EQ(a.session.Handle(), 1);
  EXPECT_EQ(b.session.Handle(), 1) << "each session has a handle table of its own";
  EXPECT_EQ(a.session.ModelName(), "TQ-1550e");
  EXPECT_EQ(b.session.ModelName(), "TQ-3200e (US version)");
  EXPECT_EQ(platform::CurrentOrNull(), nullptr);

  // Each operation adds bytes to its own receiver's log and to no other.
  struct Step {
    Side* side;
    const char* what;
    std::function<Status(Session&)> op;
  };
  const std::vector<Step> steps = {
      {&a, "A tunes", [](Session& s) { return s.SetFrequency(7050000); }},
      {&b, "B tunes", [](Session& s) { return s.SetFrequency(14250000); }},
      {&a, "A to AM", [](Session& s) { return s.SetMode(1); }},
      {&b, "B to FMN", [](Session& s) { return s.SetMode(2); }},
      {&a, "A volume", [](Session& s) { return s.SetVolume(10); }},
      {&b, "B volume", [](Session& s) { return s.SetVolume(20); }},
      {&b, "B retunes", [](Session& s) { return s.SetFrequency(145500000); }},
      {&a, "A meter", [](Session& s) { return s.ReadSignal(nullptr); }},
      {&b, "B meter", [](Session& s) { return s.ReadSignal(nullptr); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    Side* other = step.side == &a ? &b : &a;
    const size_t own = step.side->LogLines(), others = other->LogLines();
    const int otherChanges = other->changes;
    ASSERT_EQ(step.op(step.side->session), Status::kOk);
    EXPECT_GT(step.side->LogLines(), own);
    EXPECT_EQ(other->LogLines(), others);
    EXPECT_EQ(other->changes, otherChanges);
  }

  EXPECT_EQ(a.session.Frequency(), 7050000u);
  EXPECT_EQ(a.session.Mode(), 1);
  EXPECT_EQ(a.session.Volume(), 10);
  EXPECT_EQ(b.session.Frequency(), 145500000u);
  EXPECT_EQ(b.session.Mode(), 2);
  EXPECT_EQ(b.session.Volume(), 20);
  EXPECT_TRUE(a.Tuned(7050000));
  EXPECT_FALSE(a.Tuned(145500000));
  EXPECT_TRUE(b.Tuned(145500000));
  EXPECT_FALSE(b.Tuned(7050000));
  // The US version's refusal is B's alone.
  EXPECT_EQ(b.session.SetFrequency(830000000), Status::kOutOfRange);
  EXPECT_EQ(a.session.SetFrequency(830000000), Status::kOk);

  // The meters, read in turn, each read their own receiver.
  int16_t levelA1 = -1, levelB = -1, levelA2 = -1;
  ASSERT_EQ(a.session.ReadSignal(&levelA1), Status::kOk);
  ASSERT_EQ(b.session.ReadSignal(&levelB), Status::kOk);
  ASSERT_EQ(a.session.ReadSignal(&levelA2), Status::kOk);
  EXPECT_EQ(levelA1, levelA2);
  EXPECT_NE(levelA1, levelB);
  EXPECT_EQ(a.session.Known().level, levelA2);
  EXPECT_EQ(b.session.Known().level, levelB);

  // One closes; the other goes on, with its record still there.
  const size_t bLines = b.LogLines();
  a.session.Close();
  EXPECT_EQ(b.LogLines(), bLines);
  EXPECT_FALSE(a.session.IsOpen());
  EXPECT_EQ(b.session.ModelName(), "TQ-3200e (US version)");
  EXPECT_EQ(b.session.SetFrequency(14300000), Status::kOk);
  EXPECT_TRUE(b.Tuned(14300000));
  EXPECT_EQ(a.session.Open(), Status::kOk) << "A opens again on its own PC";
  EXPECT_EQ(a.session.Frequency(), 830000000u) << "warm-started from its own receiver";
  EXPECT_EQ(platform::CurrentOrNull(), nullptr);
  EXPECT_EQ(console::CurrentSink(), nullptr);
}

}  // namespace
}  // namespace tess::test
