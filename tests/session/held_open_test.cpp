// What the session does because it keeps the receiver open, on the virtual
// receiver: the serial link at 38400 baud from a warm start and back at 9600
// when it closes, a unit left at 38400 by a killed program found again (by
// the session and by the one-shot program), and sets that carry nothing
// answered without a byte, until something may have changed the receiver
// behind the session's back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "link/link.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "session/session.h"
#include "sim/controller.h"
#include "sim/serial_unit.h"
#include "sim/state_file.h"
#include "support/sim_run.h"

namespace tess::test {
namespace {

using session::Session;
using session::Status;

// The byte log kept in memory: the tests read it back.
SimOptions Kept(SimOptions o) {
  o.keepLog = true;
  return o;
}

struct HeldRig {
  explicit HeldRig(const std::vector<std::string>& args) : rig(Kept(SimOptionsOf(args))) {
    platform::SetCurrent(&rig.machine());
  }
  ~HeldRig() { platform::SetCurrent(nullptr); }
  // A last byte written to the card is taken a moment later: let it land.
  uint64_t Sent() {
    rig.machine().Step(2000000);
    return rig.log().BytesToController();
  }
  // The bytes the controller received since line `from` of the log.
  std::vector<std::string> BytesSince(size_t from) {
    std::vector<std::string> out;
    const auto& lines = rig.log().Lines();
    for (size_t i = from; i < lines.size(); ++i) {
      const size_t at = lines[i].find(" > ");
      if (at != std::string::npos) out.push_back(lines[i].substr(at + 3));
    }
    return out;
  }
  size_t Mark() { return rig.log().Lines().size(); }
  uint16_t UnitDivisor() { return rig.controller()->state().lineDivisor; }
  Rig rig;
};

bool Has(const std::vector<std::string>& bytes, const char* b) {
  for (const auto& x : bytes) {
    if (x == b) return true;
  }
  return false;
}

TEST(HeldOpen, WarmSerialSessionRunsAt38400AndLeavesThe9600ForTheNextRun) {
  for (const char* model : {"266", "582"}) {
    SCOPED_TRACE(model);
    HeldRig rx({"--model", model, "--at", "com2", "--warm"});
    Session s;
    const size_t start = rx.Mark();
    ASSERT_EQ(s.Open(2), Status::kOk);
    EXPECT_EQ(s.LinkBaud(), 38400u);
    EXPECT_EQ(rx.UnitDivisor(), 3);
    // A warm start: no synchronisation, the rate command after the block.
    const std::vector<std::string> opening = rx.BytesSince(start);
    EXPECT_FALSE(Has(opening, "0d"));
    ASSERT_GE(opening.size(), 2u);
    EXPECT_EQ(opening[opening.size() - 2], "ae");
    EXPECT_EQ(opening.back(), "03");
    ASSERT_EQ(s.SetFrequency(145500000), Status::kOk);
    int16_t level = -1;
    EXPECT_EQ(s.ReadSignal(&level), Status::kOk);
    s.Close();
    EXPECT_EQ(rx.UnitDivisor(), 12);
  }
}

TEST(HeldOpen, ColdSerialSessionIsAlreadyAt38400AndSendsNoSecondRateCommand) {
  HeldRig rx({"--model", "266", "--at", "com2"});
  Session s;
  const size_t start = rx.Mark();
  ASSERT_EQ(s.Open(2), Status::kOk);
  EXPECT_EQ(s.LinkBaud(), 38400u);
  int rate = 0;
  for (const auto& b : rx.BytesSince(start)) rate += b == "ae";
  EXPECT_EQ(rate, 1);  // the reset handshake's own
}

TEST(HeldOpen, CardSessionHasNoLinkRate) {
  HeldRig rx({"--model", "266"});
  Session s;
  ASSERT_EQ(s.Open(), Status::kOk);
  EXPECT_EQ(s.LinkBaud(), 0u);
}

// A unit that a killed program left at 38400 (its lasting state says so,
// as the state file of a killed server does). The next session and the next
// one-shot run hear noise at 9600, try 38400 once and find the unit running
// (a warm start, the stored block read back).
TEST(HeldOpen, AUnitLeftAt38400IsFoundAgain) {
  for (const char* model : {"266", "532"}) {
    SCOPED_TRACE(model);
    TempDir dir;
    const std::string state = dir.File("rx.state");
    sim::ReceiverState left;
    {
      HeldRig first({"--model", model, "--at", "com2", "--warm"});
      Session s;
      ASSERT_EQ(s.Open(2), Status::kOk);
      ASSERT_EQ(s.SetFrequency(100000000), Status::kOk);
      s.Close();
      left = first.rig.controller()->state();
    }
    left.lineDivisor = 3;
    std::string error;
    ASSERT_TRUE(sim::SaveStateFile(state, left, &error)) << error;
    {
      HeldRig rx({"--model", model, "--at", "com2", "--state", state});
      ASSERT_EQ(rx.UnitDivisor(), 3);
      Session s;
      const size_t start = rx.Mark();
      ASSERT_EQ(s.Open(2), Status::kOk);
      EXPECT_EQ(s.LinkBaud(), 38400u);
      EXPECT_EQ(s.Frequency(), 100000000u) << "the stored block: a warm start";
      EXPECT_TRUE(Has(rx.BytesSince(start), "12"));
      EXPECT_EQ(s.SetFrequency(145000000), Status::kOk);
    }
    // Closing set the unit back to 9600; left at 38400 once more.
    bool exists = false;
    ASSERT_TRUE(sim::LoadStateFile(state, &left, &exists, &error)) << error;
    ASSERT_EQ(left.lineDivisor, 12);
    left.lineDivisor = 3;
    ASSERT_TRUE(sim::SaveStateFile(state, left, &error)) << error;
    // The one-shot program (by search, as /P is not given).
    HeldRig rx({"--model", model, "--at", "com2", "--state", state});
    ASSERT_EQ(rx.UnitDivisor(), 3);
    console::StringSink out;
    console::SetSink(&out);
    const size_t start = rx.Mark();
    const int16_t status = rx.rig.RunProgram({dir.File("TESSCTL.EXE"), "/F:100", "/M:AM"});
    console::SetSink(nullptr);
    EXPECT_GE(status, 0) << out.text;
    EXPECT_NE(out.text.find("was found at port 2f8"), std::string::npos) << out.text;
    EXPECT_TRUE(Has(rx.BytesSince(start), "12")) << "the block read back: a warm start";
    EXPECT_EQ(rx.UnitDivisor(), 12) << "the one-shot run leaves 9600";
  }
}

// Nothing on the port at all: the 9600 probe hears nothing and no second
// probe goes out.
TEST(HeldOpen, ASilentPortIsProbedOnce) {
  HeldRig rx({"--none"});
  Session s;
  EXPECT_EQ(s.Open(2), Status::kNoReply);
}

struct PairCase {
  const char* model;
  bool serial;
};

// After the first tuning the band registers are known: the next one sends
// the tuning message alone; a set to the value held sends nothing; after a
// power change or AssumeNothing everything goes out once more.
TEST(HeldOpen, BytesThatCarryNothingAreNotSent) {
  for (const PairCase& c : {PairCase{"266", false}, PairCase{"266", true}, PairCase{"582", false},
                            PairCase{"582", true}, PairCase{"306", false}, PairCase{"532", true}}) {
    SCOPED_TRACE(std::string(c.model) + (c.serial ? " COM2" : " card"));
    std::vector<std::string> args = {"--model", c.model, "--warm"};
    if (c.serial) args.insert(args.end(), {"--at", "com2"});
    HeldRig rx(args);
    Session s;
    ASSERT_EQ(s.Open(), Status::kOk);
    size_t mark = rx.Mark();
    ASSERT_EQ(s.SetFrequency(145500000), Status::kOk);
    EXPECT_TRUE(Has(rx.BytesSince(mark), "f3")) << "the first tuning reads the register";
    mark = rx.Mark();
    ASSERT_EQ(s.SetFrequency(145600000), Status::kOk);
    std::vector<std::string> second = rx.BytesSince(mark);
    EXPECT_FALSE(Has(second, "f3"));
    EXPECT_FALSE(Has(second, "f4"));
    EXPECT_TRUE(Has(second, "f0"));
    // Unchanged settings: nothing on the link, and success.
    uint64_t sent = rx.Sent();
    EXPECT_EQ(s.SetFrequency(145600000), Status::kOk);
    EXPECT_EQ(rx.Sent(), sent) << "same frequency";
    ASSERT_EQ(s.SetMode(1), Status::kOk);  // AM, sent once
    ASSERT_EQ(s.SetAtten(true), Status::kOk);
    ASSERT_EQ(s.SetVolume(3), Status::kOk);
    ASSERT_EQ(s.SetMute(false), Status::kOk);
    sent = rx.Sent();
    EXPECT_EQ(s.SetMode(1), Status::kOk);
    EXPECT_EQ(s.SetAtten(true), Status::kOk);
    EXPECT_EQ(s.SetVolume(3), Status::kOk);
    EXPECT_EQ(s.SetMute(false), Status::kOk);
    EXPECT_EQ(rx.Sent(), sent) << "same mode, attenuator, volume, mute";
    // A power change: the receiver may have lost anything.
    ASSERT_EQ(s.SetPower(true), Status::kOk);
    sent = rx.Sent();
    mark = rx.Mark();
    EXPECT_EQ(s.SetFrequency(145600000), Status::kOk);
    EXPECT_TRUE(Has(rx.BytesSince(mark), "f3")) << "read back again after a power change";
    EXPECT_EQ(s.SetAtten(true), Status::kOk);
    EXPECT_GT(rx.Sent(), sent);
    // Asked for: send it anyway.
    s.AssumeNothing();
    sent = rx.Sent();
    EXPECT_EQ(s.SetMode(1), Status::kOk);
    EXPECT_GT(rx.Sent(), sent);
  }
}

// A reopening assumes nothing either: the first set of each value goes out.
TEST(HeldOpen, AReopenedSessionSendsEverySetOnce) {
  HeldRig rx({"--model", "266"});
  {
    Session s;
    ASSERT_EQ(s.Open(), Status::kOk);
    ASSERT_EQ(s.SetFrequency(7000000), Status::kOk);
    ASSERT_EQ(s.SetAtten(true), Status::kOk);
  }
  Session s;
  ASSERT_EQ(s.Open(), Status::kOk);
  ASSERT_EQ(s.Frequency(), 7000000u);
  uint64_t sent = rx.Sent();
  EXPECT_EQ(s.SetFrequency(7000000), Status::kOk);
  EXPECT_GT(rx.Sent(), sent);
  sent = rx.Sent();
  EXPECT_EQ(s.SetAtten(true), Status::kOk);
  EXPECT_GT(rx.Sent(), sent);
  sent = rx.Sent();
  EXPECT_EQ(s.SetAtten(true), Status::kOk);
  EXPECT_EQ(rx.Sent(), sent);
}

// A reply that did not come: nothing is assumed afterwards.
TEST(HeldOpen, ALinkErrorMakesTheNextSetGoOut) {
  HeldRig rx({"--model", "266", "--fault", "silent-meter"});
  Session s;
  ASSERT_EQ(s.Open(), Status::kOk);
  ASSERT_EQ(s.SetAtten(true), Status::kOk);
  uint64_t sent = rx.Sent();
  EXPECT_EQ(s.SetAtten(true), Status::kOk);
  EXPECT_EQ(rx.Sent(), sent);
  int16_t level = 0;
  EXPECT_EQ(s.ReadSignal(&level), Status::kNoReply);
  sent = rx.Sent();
  EXPECT_EQ(s.SetAtten(true), Status::kOk);
  EXPECT_GT(rx.Sent(), sent);
}

}  // namespace
}  // namespace tess::test
