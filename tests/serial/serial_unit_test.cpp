// The virtual external unit on its own: bytes handed to it as a UART would
// after their wire time, and what it puts back on the line, when, and at
// which rate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/serial_backend.h"
#include "pc/uart8250.h"
#include "sim/byte_log.h"
#include "sim/controller.h"
#include "sim/faults.h"
#include "sim/rig.h"
#include "sim/serial_unit.h"
#include "support/virtual_card.h"

namespace tess::sim {
namespace {

constexpr uint64_t k9600CharNs = 1041666;
constexpr uint64_t k38400CharNs = 260416;

class RecordingLine : public pc::SerialLine {
 public:
  struct Byte {
    uint8_t value;
    uint16_t divisor;
    uint64_t atNs;
  };
  explicit RecordingLine(const pc::Machine& m) : machine_(m) {}
  void LineReceive(uint8_t byte, uint16_t divisor) override { got.push_back({byte, divisor, machine_.NowNs()}); }
  void SetCts(bool) override {}
  std::vector<uint8_t> Values() const {
    std::vector<uint8_t> v;
    for (const auto& b : got) v.push_back(b.value);
    return v;
  }
  std::vector<Byte> got;

 private:
  const pc::Machine& machine_;
};

struct UnitBench {
  explicit UnitBench(const std::vector<std::string>& faultKinds = {})
      : log(&machine, /*keepInMemory=*/true), controller(machine, log, ControllerSetupOf(Options())), line(machine) {
    unit = std::make_unique<SerialUnit>(machine, log, controller, test::FaultsOf(faultKinds));
    unit->Connect(&line);
  }
  static SimOptions Options() {
    SimOptions o;
    o.comPort = 2;
    return o;
  }
  // The PC sends `byte` at `divisor`; it reaches the unit now.
  void Send(uint8_t byte, uint16_t divisor = 12) { unit->Transmit(byte, divisor); }
  std::vector<std::string> LogTail(size_t from) const {
    return std::vector<std::string>(log.Lines().begin() + static_cast<long>(from), log.Lines().end());
  }

  pc::Machine machine;
  ByteLog log;
  Controller controller;
  RecordingLine line;
  std::unique_ptr<SerialUnit> unit;
};

// Strips the time stamp: "12.345 < f2" -> "< f2".
std::vector<std::string> Bare(const std::vector<std::string>& lines) {
  std::vector<std::string> v;
  for (const auto& l : lines) {
    size_t sp = l.find(' ');
    v.push_back(l[0] == '#' || sp == std::string::npos ? l : l.substr(sp + 1));
  }
  return v;
}

TEST(SerialUnit, EchoesTheComplementThenRepliesEachByteAtLineSpeed) {
  UnitBench b;
  b.unit->SetModemControl(true, true);
  uint64_t t0 = b.machine.NowNs();
  b.Send(0x0D);
  b.machine.Step(10 * k9600CharNs);
  ASSERT_EQ(b.line.Values(), (std::vector<uint8_t>{0xF2, 0x55, 0xAA}));
  for (size_t i = 0; i < b.line.got.size(); ++i) {
    EXPECT_EQ(b.line.got[i].atNs, t0 + (i + 1) * k9600CharNs) << i;
    EXPECT_EQ(b.line.got[i].divisor, 12);
  }
  EXPECT_EQ(Bare(b.log.Lines()), (std::vector<std::string>{"< f2", "> 0d", "< 55", "< aa"}));
}

TEST(SerialUnit, PlainEchoFaultEchoesTheByteItself) {
  UnitBench b({"plain-echo"});
  b.unit->SetModemControl(true, true);
  b.Send(0x5A);
  b.machine.Step(2 * k9600CharNs);
  EXPECT_EQ(b.line.Values(), std::vector<uint8_t>{0x5A});
}

// RTS is looked at between bytes: with it off nothing starts, a byte already
// on the wire finishes, and sending resumes where it stopped.
TEST(SerialUnit, PausesWhileRtsIsOff) {
  UnitBench b;
  b.Send(0x0D);  // RTS has not been raised yet
  b.machine.Step(10 * k9600CharNs);
  EXPECT_TRUE(b.line.got.empty());
  EXPECT_EQ(b.unit->Backlog(), 3u);
  b.unit->SetModemControl(true, true);
  b.machine.Step(k9600CharNs + k9600CharNs / 2);  // the echo is out, 0x55 on the wire
  b.unit->SetModemControl(true, false);
  b.machine.Step(10 * k9600CharNs);
  EXPECT_EQ(b.line.Values(), (std::vector<uint8_t>{0xF2, 0x55}));
  b.unit->SetModemControl(true, true);
  b.machine.Step(2 * k9600CharNs);
  EXPECT_EQ(b.line.Values(), (std::vector<uint8_t>{0xF2, 0x55, 0xAA}));
}

TEST(SerialUnit, IgnoreRtsFaultKeepsSending) {
  UnitBench b({"ignore-rts"});
  b.Send(0x0D);
  b.machine.Step(10 * k9600CharNs);
  EXPECT_EQ(b.line.Values(), (std::vector<uint8_t>{0xF2, 0x55, 0xAA}));
}

// 0xAE d: both bytes are echoed at the old rate, then the unit's line runs
// at 115200 / d. A byte still sent at the old rate no longer arrives as sent.
TEST(SerialUnit, FollowsTheLineSpeedCommandAfterEchoingIt) {
  UnitBench b;
  b.unit->SetModemControl(true, true);
  b.Send(0xAE);
  b.machine.Step(k9600CharNs);
  b.Send(0x03);
  EXPECT_EQ(b.unit->Divisor(), 12);  // the echo of the divisor is still to go
  b.machine.Step(k9600CharNs);
  EXPECT_EQ(b.unit->Divisor(), 3);
  ASSERT_EQ(b.line.got.size(), 2u);
  EXPECT_EQ(b.line.got[1].value, 0xFC);
  EXPECT_EQ(b.line.got[1].divisor, 12);

  uint64_t t0 = b.machine.NowNs();
  b.Send(0x0D, 3);
  b.machine.Step(5 * k38400CharNs);
  ASSERT_EQ(b.line.got.size(), 5u);
  EXPECT_EQ(b.line.got[2].value, 0xF2);
  EXPECT_EQ(b.line.got[2].divisor, 3);
  EXPECT_EQ(b.line.got[2].atNs, t0 + k38400CharNs);

  // 0xAE 0x0C takes it back to 9600; the PC, still at 38400, is now the
  // one at the wrong rate.
  b.Send(0xAE, 3);
  b.machine.Step(k38400CharNs);
  b.Send(0x0C, 3);
  b.machine.Step(k38400CharNs);
  EXPECT_EQ(b.unit->Divisor(), 12);
  size_t mark = b.log.Lines().size();
  b.Send(0x0D, 3);
  b.machine.Step(5 * k9600CharNs);
  std::vector<std::string> tail = Bare(b.LogTail(mark));
  ASSERT_FALSE(tail.empty());
  EXPECT_NE(tail[0], "< f2");
  for (const auto& l : tail) EXPECT_NE(l, "< 55");
}

}  // namespace
}  // namespace tess::sim
