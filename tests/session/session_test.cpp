// The session on the emulated PC with a virtual receiver: opening by search
// and by port, the typed operations with their refusals, and a close that
// leaves the receiver for the next one-shot run to warm-start.
#include "session/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/platform.h"
#include "sim/controller.h"
#include "support/sim_run.h"

namespace tess::test {
namespace {

using session::Session;
using session::Status;

// A rig made current for the test's lifetime.
struct SessionRig {
  // The rig must be declared before any Session that uses it. Locals are destroyed in reverse
  // order, so a Session that goes out of scope still closes its link while this machine is
  // current.
  explicit SessionRig(const std::vector<std::string>& args) : rig(SimOptionsOf(args)) {
    platform::SetCurrent(&rig.machine());
  }
  // The body runs before the member rig is destroyed, so the current pointer does not outlive the
  // machine. It is cleared, not put back to an earlier value, so two of these rigs must not
  // overlap in one test.
  ~SessionRig() { platform::SetCurrent(nullptr); }
  // The frequencies the receiver's last tuning message means.
  std::vector<double> Tuned() { return rig.controller()->TunedHz(); }
  Rig rig;
};

// True when at least one of the frequencies lies strictly within 50 Hz of hz. The receiver's
// tuning message can stand for several frequencies, so one match is enough; an empty list gives
// false.
bool NearOne(const std::vector<double>& tuned, double hz) {
  for (double t : tuned) {
    if (t > hz - 50 && t < hz + 50) return true;
  }
  return false;
}

// Port 0 asks for a search, 2 names COM2, and other values are the card's I/O address. The table
// pairs each way of opening with a place the unit can sit, so a search has to find both cards and
// the serial unit.
TEST(Session, OpensBySearchAndByPort) {
  struct Case {
    std::vector<std::string> sim;
    uint16_t port;
    const char* model;
    const char* portName;
  } cases[] = {
      {{"--model", "266"}, 0, "TQ-1000i", "180"},
      {{"--model", "266", "--at", "1a8"}, 0x1A8, "TQ-1000i", "1a8"},
      {{"--model", "582", "--at", "1b0"}, 0, "TQ-3700i", "1b0"},
      {{"--model", "311", "--at", "com2"}, 2, "TQ-1550e", "COM2"},
      {{"--model", "532", "--at", "com2", "--us"}, 0, "TQ-3200e (US version)", "COM2"},
  };
  for (const Case& c : cases) {
    SessionRig rx(c.sim);
    Session s;
    ASSERT_EQ(s.Open(c.port), Status::kOk) << c.model;
    EXPECT_TRUE(s.IsOpen());
    EXPECT_EQ(s.ModelName(), c.model);
    EXPECT_EQ(s.PortName(), c.portName);
    // Card port names are hexadecimal without a prefix: "1a8" becomes 0x1A8, the value passed to
    // Open. COM2 is handled apart because a base 16 parse would stop after its C and give 12.
    EXPECT_EQ(s.Port(), std::string(c.portName) == "COM2" ? 2 : std::stoi(c.portName, nullptr, 16));
    EXPECT_EQ(s.IsSerial(), std::string(c.portName) == "COM2");
    s.Close();
    EXPECT_FALSE(s.IsOpen());
    // 10 MHz is in range for every model in the table, so the refusal can come only from the
    // session being closed.
    EXPECT_EQ(s.SetFrequency(10000000), Status::kNotOpen);
  }
}

TEST(Session, NoReceiverAtTheGivenPort) {
  SessionRig rx({"--model", "266", "--at", "180"});
  Session s;
  // A port given explicitly is the only one tried. If Open fell back to a search here, it would
  // find the unit at 180 and succeed.
  EXPECT_EQ(s.Open(0x188), Status::kNoReply);
  EXPECT_FALSE(s.IsOpen());
  // The same object is used again on purpose: a failed open must leave the session able to open
  // later.
  EXPECT_EQ(s.Open(0x180), Status::kOk);
}

TEST(Session, ConverterModelTunesAboveTwoToTheThirtyFirst) {
  SessionRig rx({"--model", "582"});
  Session s;
  ASSERT_EQ(s.Open(), Status::kOk);
  EXPECT_EQ(s.MinHz(), 150000u);
  EXPECT_EQ(s.MaxHz(), 4000000000u);
  ASSERT_EQ(s.SetMode(1), Status::kOk);
  // 2147483650 is the first multiple of 10 above 2^31 (2147483648), so it is the lowest value
  // there that comes back unrounded. The last entry drops back to 100 MHz to show that the return
  // from the upper range works too.
  for (uint64_t hz : {3500000000ull, 2147483650ull, 4000000000ull, 100000000ull}) {
    ASSERT_EQ(s.SetFrequency(hz), Status::kOk) << hz;
    EXPECT_EQ(s.Frequency(), hz);
    EXPECT_TRUE(NearOne(rx.Tuned(), static_cast<double>(hz))) << hz;
  }
  // Above 2^31 the unit is 10 Hz: the nearest one is taken.
  ASSERT_EQ(s.SetFrequency(3000000004ull), Status::kOk);
  EXPECT_EQ(s.Frequency(), 3000000000ull);
  ASSERT_EQ(s.SetFrequency(3000000006ull), Status::kOk);
  EXPECT_EQ(s.Frequency(), 3000000010ull);
  // The limit applies to the value asked for, not the rounded one: 4000000001 would round to
  // 4000000000, which is allowed, yet it is refused. The refusal also leaves the held frequency as
  // it was.
  EXPECT_EQ(s.SetFrequency(4000000001ull), Status::kOutOfRange);
  EXPECT_EQ(s.Frequency(), 3000000010ull);
}

TEST(Session, RefusedValuesSayWhy) {
  struct Case {
    std::vector<std::string> sim;
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    Status (*op)(Session&);
    Status expected;
  } cases[] = {
      {{"--model", "266"}, "below range", [](Session& s) { return s.SetFrequency(499999); }, Status::kOutOfRange},
      {{"--model", "266"}, "above range", [](Session& s) { return s.SetFrequency(1300000001); }, Status::kOutOfRange},
      {{"--model", "266"}, "top edge", [](Session& s) { return s.SetFrequency(1300000000); }, Status::kOk},
      {{"--model", "532", "--us"}, "cellular band", [](Session& s) { return s.SetFrequency(830000000); }, Status::kOutOfRange},
      {{"--model", "532", "--us"}, "band edge", [](Session& s) { return s.SetFrequency(849000000); }, Status::kOk},
      {{"--model", "266"}, "LSB on a 4-mode model", [](Session& s) { return s.SetMode(4); }, Status::kNotOnThisModel},
      {{"--model", "512"}, "FMM on a 6-mode model", [](Session& s) { return s.SetMode(6); }, Status::kNotOnThisModel},
      {{"--model", "582"}, "FM6 on an 8-mode model", [](Session& s) { return s.SetMode(7); }, Status::kOk},
      {{"--model", "582"}, "mode 8", [](Session& s) { return s.SetMode(8); }, Status::kBadArgument},
      {{"--model", "582"}, "mode -1", [](Session& s) { return s.SetMode(-1); }, Status::kBadArgument},
      {{"--model", "266"}, "volume 32", [](Session& s) { return s.SetVolume(32); }, Status::kOutOfRange},
      {{"--model", "266"}, "volume -1", [](Session& s) { return s.SetVolume(-1); }, Status::kOutOfRange},
      {{"--model", "266"}, "volume 31", [](Session& s) { return s.SetVolume(31); }, Status::kOk},
      {{"--model", "266"}, "IF shift", [](Session& s) { return s.SetIfShift(100); }, Status::kNotOnThisModel},
      {{"--model", "512"}, "IF shift 2001", [](Session& s) { return s.SetIfShift(2001); }, Status::kOutOfRange},
      {{"--model", "512"}, "IF shift -2000", [](Session& s) { return s.SetIfShift(-2000); }, Status::kOk},
      {{"--model", "266"}, "BFO 3001", [](Session& s) { return s.SetBfo(3001); }, Status::kOutOfRange},
      {{"--model", "266"}, "BFO -3000", [](Session& s) { return s.SetBfo(-3000); }, Status::kOk},
      {{"--model", "311"}, "BFO on CW-by-IF-shift", [](Session& s) { return s.SetBfo(100); }, Status::kNotOnThisModel},
  };
  // Each case gets its own rig and session, so no case depends on what an earlier one set.
  for (const Case& c : cases) {
    SessionRig rx(c.sim);
    Session s;
    ASSERT_EQ(s.Open(), Status::kOk) << c.what;
    // The second c.op(s) is evaluated only when the check fails, because the streamed message is
    // built only then. The text therefore describes a repeat of the operation, not the call that
    // was compared.
    EXPECT_EQ(c.op(s), c.expected) << c.what << ": " << session::StatusText(c.op(s));
  }
}

TEST(Session, AReceiverThatStopsAnsweringIsNoReply) {
  uint64_t openBytes = 0;
  {
    // This first run only measures how many bytes an open takes, so its model must match the one
    // below. The inner scope ends it before the second rig is made; otherwise its destructor would
    // clear the second rig's machine.
    SessionRig rx({"--model", "266"});
    Session s;
    ASSERT_EQ(s.Open(), Status::kOk);
    // Read while the session is still open, so that bytes sent by closing cannot raise the count
    // and let a later command through.
    openBytes = rx.rig.log().BytesToController();
  }
  // The controller takes the open's bytes, then no more.
  SessionRig rx({"--model", "266", "--fault", "cut-after=" + std::to_string(openBytes)});
  Session s;
  ASSERT_EQ(s.Open(), Status::kOk);
  EXPECT_EQ(s.SetVolume(3), Status::kNoReply);
  EXPECT_EQ(s.SetFrequency(7000000), Status::kNoReply);
}

TEST(Session, ModeAndControlsReachTheReceiver) {
  SessionRig rx({"--model", "532", "--at", "com2"});
  Session s;
  ASSERT_EQ(s.Open(2), Status::kOk);
  ASSERT_EQ(s.SetMode(5), Status::kOk);
  EXPECT_EQ(s.Mode(), 5);
  ASSERT_EQ(s.SetFrequency(14200000), Status::kOk);
  ASSERT_EQ(s.SetVolume(17), Status::kOk);
  ASSERT_EQ(s.SetAtten(true), Status::kOk);
  ASSERT_EQ(s.SetMute(true), Status::kOk);
  // Both ends are compared below: what the receiver decoded from its bytes, and what the session
  // reports. Either one alone could be right while the other is wrong.
  const sim::ReceiverState& st = rx.rig.controller()->state();
  EXPECT_EQ(st.volume, 17);
  EXPECT_TRUE(st.atten);
  EXPECT_TRUE(st.mute);
  EXPECT_EQ(s.Volume(), 17);
  EXPECT_TRUE(s.Atten());
  EXPECT_TRUE(s.Mute());
  EXPECT_EQ(s.Frequency(), 14200000u);
}

TEST(Session, ReadSignalGivesTheLevel) {
  SessionRig rx({"--model", "266", "--meter", "42=100"});
  // The model 266 calibration turns meter byte 100 into 47.
  Session s;
  ASSERT_EQ(s.Open(), Status::kOk);
  int16_t level = -1;
  ASSERT_EQ(s.ReadSignal(&level), Status::kOk);
  EXPECT_EQ(level, 47);
}

TEST(Session, ASilentMeterIsNoReplyNotAReading) {
  for (const char* at : {"180", "com2"}) {
    SessionRig rx({"--model", "532", "--at", at, "--fault", "silent-meter"});
    Session s;
    ASSERT_EQ(s.Open(), Status::kOk) << at;
    // The value -1 marks the output as untouched: a failed read must not store anything in it.
    int16_t level = -1;
    EXPECT_EQ(s.ReadSignal(&level), Status::kNoReply) << at;
    EXPECT_EQ(level, -1) << at;
    // The rest of the receiver still answers.
    EXPECT_EQ(s.SetFrequency(145000000), Status::kOk) << at;
  }
}

TEST(Session, TraceGoesToItsSinkAndNowhereElse) {
  SessionRig rx({"--model", "266"});
  // Stands in for the process-wide sink, to catch any output that strays from the session's own
  // trace.
  console::StringSink process;
  console::SetSink(&process);
  console::StringSink trace;
  {
    Session s(&trace);
    ASSERT_EQ(s.Open(), Status::kOk);
    ASSERT_EQ(s.SetVolume(9), Status::kOk);
  }
  // Done after the session's scope has ended, so whatever closing prints is covered by the check
  // that process stays empty.
  console::SetSink(nullptr);
  EXPECT_NE(trace.text.find("SetVolume(9): "), std::string::npos) << trace.text;
  EXPECT_NE(trace.text.find("DumpSettings: "), std::string::npos) << trace.text;
  EXPECT_EQ(process.text, "");
}

TEST(Session, ObserversSeeSuccessfulChangesOnly) {
  SessionRig rx({"--model", "266"});
  Session s;
  ASSERT_EQ(s.Open(), Status::kOk);
  int seen = 0;
  const int id = s.AddObserver([&] { ++seen; });
  // An observer that removes itself on its first call.
  int once = 0;
  int selfId = 0;
  // selfId is captured by reference because AddObserver returns the id only after the lambda has
  // been built; a copy would hold 0. The removal happens during a notification, which must not
  // disturb the other observer.
  selfId = s.AddObserver([&] {
    ++once;
    s.RemoveObserver(selfId);
  });
  ASSERT_EQ(s.SetFrequency(7050000), Status::kOk);
  ASSERT_EQ(s.SetFrequency(5), Status::kOutOfRange);
  ASSERT_EQ(s.SetMode(4), Status::kNotOnThisModel);
  ASSERT_EQ(s.SetVolume(3), Status::kOk);
  // Of the four sets above, two succeed (7050000 Hz and volume 3) and two are refused, so the
  // count is 2.
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(once, 1);
  s.RemoveObserver(id);
  ASSERT_EQ(s.SetVolume(4), Status::kOk);
  EXPECT_EQ(seen, 2);
}

TEST(Session, CloseLeavesTheBlockForAWarmOneShotRun) {
  TempDir dir;
  for (const char* at : {"180", "com2"}) {
    SessionRig rx({"--model", "266", "--at", at, "--program", dir.File("TESSCTL.EXE")});
    {
      // The inner scope closes the session through its destructor before the one-shot program uses
      // the same receiver.
      Session s;
      ASSERT_EQ(s.Open(), Status::kOk) << at;
      ASSERT_EQ(s.SetFrequency(7050000), Status::kOk);
    }
    // The stored block now holds 7.05 MHz (0x006B9310, little-endian).
    const sim::ReceiverState& st = rx.rig.controller()->state();
    // Checked before the one-shot run, since st refers to the controller's live state and not to a
    // copy.
    EXPECT_EQ(st.block[0], 0x10);
    EXPECT_EQ(st.block[1], 0x93);
    EXPECT_EQ(st.block[2], 0x6B);
    EXPECT_EQ(st.block[3], 0x00);
    rx.rig.log().KeepInMemory(true);  // the one-shot run's lines
    const size_t before = rx.rig.log().Lines().size();
    console::StringSink out;
    console::SetSink(&out);
    rx.rig.RunProgram({dir.File("TESSCTL.EXE"), "/N"});
    console::SetSink(nullptr);
    // Only lines added after the mark are copied, so the session's own traffic cannot satisfy the
    // checks on the one-shot run.
    std::vector<std::string> second(rx.rig.log().Lines().begin() + static_cast<long>(before),
                                    rx.rig.log().Lines().end());
    EXPECT_NE(out.text.find("A TQ-1000"), std::string::npos) << out.text;
    // Warm: the block is read back (12 B0) and there is no cold start's
    // synchronisation (0D) or identification (47).
    auto sent = [&](const std::string& hex) {
      for (const auto& line : second) {
        if (line.find("> " + hex) != std::string::npos) return true;
      }
      return false;
    };
    EXPECT_TRUE(sent("12")) << at;
    EXPECT_FALSE(sent("0D")) << at;
    EXPECT_FALSE(sent("47")) << at;
    platform::SetCurrent(&rx.rig.machine());
  }
}

}  // namespace
}  // namespace tess::test
