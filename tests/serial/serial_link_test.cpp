// The serial link against an emulated UART and interrupt controllers, with a
// scripted far end: opening and closing the port, the receive ring and its
// flow control, the echoed send, the reset handshake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/serial_rig.h"

namespace tess::test {
namespace {

constexpr uint64_t kMs = 1000000;

std::vector<uint8_t> Range(uint8_t from, int n) {
  std::vector<uint8_t> v;
  for (int i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(from + i));
  return v;
}

std::vector<uint8_t> TakeAll() {
  std::vector<uint8_t> v;
  uint8_t b = 0;
  while (SerialReceive(0, &b) != 0) v.push_back(b);
  return v;
}

// A port opened on COM2 with its default IRQ: what the tests of the ring,
// the echo and the handshake start from.
template <typename Base = ::testing::Test>
class OpenOnCom2 : public Base {
 protected:
  void SetUp() override {
    h = rig.OpenRecord(2, 0);
    ASSERT_NE(h, 0);
  }
  SerialRig rig;
  int16_t h = 0;
};

class SerialLink : public OpenOnCom2<> {};
class SerialRing : public OpenOnCom2<> {};

// ---- Opening and closing ----------------------------------------------------

struct OpenCase {
  const char* name;
  int com;
  uint16_t irqArg;
  uint16_t irq;  // chosen and wired
  uint8_t vector;
  uint16_t maskPort;
  uint8_t maskBit;
  std::vector<uint16_t> eoiPorts;
};

class SerialOpenClose : public ::testing::TestWithParam<OpenCase> {};

TEST_P(SerialOpenClose, HooksUnmasksAndRestores) {
  const OpenCase& c = GetParam();
  SerialRig rig(c.com, c.irq);
  platform::InterruptHandler before = rig.machine.GetVector(c.vector);
  uint8_t otherMask = rig.machine.InPort(c.maskPort == 0x21 ? 0xA1 : 0x21);
  uint8_t mask = rig.machine.InPort(c.maskPort);
  ASSERT_NE(mask & c.maskBit, 0);

  int16_t h = rig.AddRecord(static_cast<uint16_t>(c.com), c.irqArg);
  ASSERT_EQ(SerialOpen(h), 1);
  Receiver* r = RecordOf(h);
  EXPECT_EQ(r->irq, c.irq);
  EXPECT_EQ(r->info.linkKind, 1);
  EXPECT_EQ(r->ioBase, rig.base);
  EXPECT_EQ(g_serialState.uartBase, rig.base);
  EXPECT_EQ(g_serialState.onSlavePic, c.irq > 7 ? 1 : 0);
  EXPECT_EQ(rig.machine.GetVector(c.vector), &SerialIsr);
  EXPECT_EQ(rig.machine.InPort(c.maskPort), mask & ~c.maskBit);
  EXPECT_EQ(rig.machine.InPort(c.maskPort == 0x21 ? 0xA1 : 0x21), otherMask);
  EXPECT_EQ(rig.uart.Divisor(), 12);
  EXPECT_EQ(rig.uart.LineControl(), 0x03);
  EXPECT_EQ(rig.uart.ModemControl(), 0x0B);
  EXPECT_EQ(rig.Reg(1), 0x01);

  // A byte on the line goes through the handler into the ring, and the
  // handler ends the interrupt on the right controllers in the right order.
  rig.Trace();
  rig.line.Queue({0x42});
  rig.RunFor(2 * kMs);
  EXPECT_EQ(g_serialState.count, 1);
  EXPECT_EQ(g_serialState.ring[0], 0x42);
  std::vector<uint16_t> eoi;
  for (const auto& a : rig.trace) {
    if (a.write && (a.port == 0x20 || a.port == 0xA0)) {
      EXPECT_EQ(a.value, 0x20);
      eoi.push_back(a.port);
    }
  }
  EXPECT_EQ(eoi, c.eoiPorts);
  EXPECT_EQ(rig.pics.master().Isr(), 0);
  EXPECT_EQ(rig.pics.slave().Isr(), 0);

  SerialClose(h);
  EXPECT_EQ(rig.machine.InPort(c.maskPort), mask);
  EXPECT_EQ(rig.machine.GetVector(c.vector), before);
  EXPECT_EQ(rig.Reg(1), 0x00);
  EXPECT_EQ(rig.uart.ModemControl(), 0x00);
  // Closed: nothing reaches the ring any more.
  rig.line.Queue({0x43});
  rig.RunFor(2 * kMs);
  EXPECT_EQ(g_serialState.count, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, SerialOpenClose,
    ::testing::Values(OpenCase{"Com2Default", 2, 0, 3, 0x0B, 0x21, 0x08, {0x20}},
                      OpenCase{"Com1Default", 1, 0, 4, 0x0C, 0x21, 0x10, {0x20}},
                      OpenCase{"Com3Default", 3, 0, 4, 0x0C, 0x21, 0x10, {0x20}},
                      OpenCase{"Com4Default", 4, 0, 3, 0x0B, 0x21, 0x08, {0x20}},
                      OpenCase{"Com2Irq5", 2, 5, 5, 0x0D, 0x21, 0x20, {0x20}},
                      OpenCase{"Com2Irq7", 2, 7, 7, 0x0F, 0x21, 0x80, {0x20}},
                      OpenCase{"Com1Irq9", 1, 9, 9, 0x71, 0xA1, 0x02, {0xA0, 0x20}},
                      OpenCase{"Com1Irq10", 1, 10, 10, 0x72, 0xA1, 0x04, {0xA0, 0x20}},
                      OpenCase{"Com1Irq11", 1, 11, 11, 0x73, 0xA1, 0x08, {0xA0, 0x20}},
                      OpenCase{"Com1Irq12", 1, 12, 12, 0x74, 0xA1, 0x10, {0xA0, 0x20}},
                      OpenCase{"Com2Irq15", 2, 15, 15, 0x77, 0xA1, 0x80, {0xA0, 0x20}}),
    [](const ::testing::TestParamInfo<OpenCase>& i) { return std::string(i.param.name); });

// The order matters to the hardware: the rate is set before anything else,
// OUT2 goes on before the vector and mask are touched, stale indications are
// cleared before the receive interrupt is enabled, and DTR/RTS come last.
TEST(SerialOpen, ProgramsTheUartInOrder) {
  SerialRig rig(2, 3);
  int16_t h = rig.AddRecord(2, 0);
  rig.Trace();
  ASSERT_EQ(SerialOpen(h), 1);
  struct Access {
    bool write;
    uint16_t port;
    uint8_t value;  // writes only
  };
  const std::vector<Access> expected = {
      {true, 0x2FB, 0x83}, {true, 0x2F8, 0x0C}, {true, 0x2F9, 0x00}, {true, 0x2FB, 0x03},
      {true, 0x2FC, 0x08}, {false, 0x21, 0},    {true, 0x21, 0xF0},  {false, 0x2F8, 0},
      {false, 0x2FA, 0},   {false, 0x2FE, 0},   {true, 0x2F9, 0x01}, {true, 0x2FC, 0x0B},
  };
  ASSERT_EQ(rig.trace.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(rig.trace[i].write, expected[i].write) << i;
    EXPECT_EQ(rig.trace[i].port, expected[i].port) << i;
    if (expected[i].write) {
      EXPECT_EQ(rig.trace[i].value, expected[i].value) << i;
    }
  }
}

struct RefusalCase {
  const char* name;
  uint16_t port;
  uint16_t irqArg;
  uint16_t irqAfter;  // the record's irq after the refusal
};

class SerialOpenRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SerialOpenRefusal, TouchesNothing) {
  const RefusalCase& c = GetParam();
  SerialRig rig(2, 3);  // only COM2 is in the BIOS table
  std::vector<platform::InterruptHandler> vectors;
  for (int v = 0; v < 256; ++v) vectors.push_back(rig.machine.GetVector(static_cast<uint8_t>(v)));
  int16_t h = rig.AddRecord(c.port, c.irqArg);
  rig.Trace();
  EXPECT_EQ(SerialOpen(h), 0);
  EXPECT_TRUE(rig.trace.empty()) << rig.trace.size() << " port accesses";
  EXPECT_EQ(RecordOf(h)->irq, c.irqAfter);
  EXPECT_EQ(RecordOf(h)->info.linkKind, 0);
  EXPECT_EQ(g_serialState.uartBase, 0);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(rig.machine.GetVector(static_cast<uint8_t>(v)), vectors[v]) << v;
}

INSTANTIATE_TEST_SUITE_P(Refused, SerialOpenRefusal,
                         ::testing::Values(RefusalCase{"Irq1", 2, 1, 1}, RefusalCase{"Irq2", 2, 2, 2},
                                           RefusalCase{"Irq6", 2, 6, 6}, RefusalCase{"Irq8", 2, 8, 8},
                                           RefusalCase{"Irq13", 2, 13, 13}, RefusalCase{"Irq16", 2, 16, 16},
                                           // No such port: the default IRQ is already stored.
                                           RefusalCase{"Com1NotFitted", 1, 0, 4},
                                           RefusalCase{"Com4NotFitted", 4, 0, 3},
                                           RefusalCase{"Com3NotFittedIrq9", 3, 9, 9},
                                           RefusalCase{"Port0", 0, 0, 0}, RefusalCase{"Port5", 5, 0, 0}),
                         [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

// The one serial state belongs to the open port: a refused open of another
// port must not retarget the handler's end-of-interrupt or UART.
TEST(SerialOpen, RefusedOpenLeavesTheOpenPortsStateAlone) {
  SerialRig rig(1, 9);
  ASSERT_NE(rig.OpenRecord(1, 9), 0);
  int16_t other = rig.AddRecord(3, 0);  // COM3 is not fitted
  EXPECT_EQ(SerialOpen(other), 0);
  EXPECT_EQ(g_serialState.onSlavePic, 1);
  EXPECT_EQ(g_serialState.uartBase, 0x3F8);
  rig.line.Queue({0x11, 0x22});
  rig.RunFor(3 * kMs);
  EXPECT_EQ(TakeAll(), (std::vector<uint8_t>{0x11, 0x22}));
  EXPECT_EQ(rig.pics.master().Isr(), 0);
  EXPECT_EQ(rig.pics.slave().Isr(), 0);
}

TEST_F(SerialLink, ReadLinkStatusIsConstantWithoutPortAccess) {
  rig.Trace();
  EXPECT_EQ(ReadLinkStatus(h), 0x20);
  EXPECT_TRUE(rig.trace.empty());
}

// ---- Line rate ------------------------------------------------------------------

struct BaudCase {
  uint32_t baud;
  uint16_t divisor;
};

class SerialSetBaudRates : public OpenOnCom2<::testing::TestWithParam<BaudCase>> {};

TEST_P(SerialSetBaudRates, LoadsTheDivisorLatch) {
  const BaudCase& c = GetParam();
  rig.line.lineParameters.clear();
  rig.Trace();
  SerialSetBaud(h, c.baud);
  std::vector<std::pair<uint16_t, uint8_t>> writes;
  for (const auto& a : rig.trace) {
    if (a.write) writes.emplace_back(a.port, a.value);
  }
  const std::vector<std::pair<uint16_t, uint8_t>> expected = {
      {0x2FB, 0x83}, {0x2F8, c.divisor & 0xFF}, {0x2F9, c.divisor >> 8}, {0x2FB, 0x03}};
  EXPECT_EQ(writes, expected);
  EXPECT_EQ(rig.uart.Divisor(), c.divisor);
  // The line learns the new rate once, when the latch closes.
  ASSERT_EQ(rig.line.lineParameters.size(), 1u);
  EXPECT_EQ(rig.line.lineParameters[0].first, c.divisor);
}

// Only 9600 and 38400 are ever asked for; a rate of 0 has no divisor and
// leaves the UART alone rather than dividing by zero.
TEST_F(SerialLink, ZeroRateLeavesTheUartAlone) {
  rig.Trace();
  SerialSetBaud(h, 0);
  EXPECT_TRUE(rig.trace.empty());
  EXPECT_EQ(rig.uart.Divisor(), 12);
}

INSTANTIATE_TEST_SUITE_P(Rates, SerialSetBaudRates,
                         ::testing::Values(BaudCase{38400, 3}, BaudCase{9600, 12}, BaudCase{300, 384},
                                           BaudCase{115200, 1}));

// ---- The receive ring -------------------------------------------------------------

TEST_F(SerialRing, RtsHysteresisPausesTheSenderAndLosesNothing) {
  rig.line.rtsChanges.clear();
  rig.line.Queue(Range(0, 40));
  rig.RunFor(60 * kMs);
  // RTS went off as the 24th unread byte came in. The byte already on the
  // wire then still arrives; the sender holds the rest.
  ASSERT_EQ(rig.line.rtsChanges.size(), 1u);
  EXPECT_FALSE(rig.line.rtsChanges[0].rts);
  EXPECT_EQ(rig.line.rtsChanges[0].delivered, 24u);
  EXPECT_EQ(g_serialState.count, 25);
  EXPECT_EQ(rig.uart.ModemControl(), 0x09);

  // Taking bytes: RTS comes back exactly when 12 remain, and only once.
  rig.Trace();
  std::vector<uint8_t> got;
  uint8_t b = 0;
  while (g_serialState.count > 12) {
    ASSERT_EQ(SerialReceive(0, &b), 1);
    got.push_back(b);
    EXPECT_EQ(rig.WritesTo(0x2FC).empty(), g_serialState.count > 12);
  }
  EXPECT_EQ(rig.WritesTo(0x2FC), std::vector<uint8_t>{0x0B});
  ASSERT_EQ(rig.line.rtsChanges.size(), 2u);
  EXPECT_TRUE(rig.line.rtsChanges[1].rts);
  while (SerialReceive(0, &b) != 0) got.push_back(b);
  EXPECT_EQ(rig.WritesTo(0x2FC), std::vector<uint8_t>{0x0B});

  // The sender resumes; every byte arrives once and in order.
  rig.RunFor(30 * kMs);
  std::vector<uint8_t> rest = TakeAll();
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, Range(0, 40));
  EXPECT_EQ(g_serialState.overruns, 0u);
  EXPECT_EQ(rig.uart.Overruns(), 0u);
}

TEST_F(SerialRing, IndicesWrapAt32) {
  rig.line.Queue(Range(0, 20));
  rig.RunFor(25 * kMs);
  EXPECT_EQ(TakeAll(), Range(0, 20));
  rig.line.Queue(Range(20, 20));
  rig.RunFor(25 * kMs);
  EXPECT_EQ(TakeAll(), Range(20, 20));
  EXPECT_EQ(g_serialState.readIndex, 40 % 32);
  EXPECT_EQ(g_serialState.writeIndex, 40 % 32);
}

// A sender that ignores RTS overfills the ring: the 32 unread bytes are kept
// as they came, the rest are dropped and counted.
TEST_F(SerialRing, FullRingDropsAndCountsWithoutOverwriting) {
  rig.line.ignoreRts = true;
  rig.line.Queue(Range(0, 40));
  rig.RunFor(60 * kMs);
  EXPECT_EQ(g_serialState.count, 32);
  EXPECT_EQ(g_serialState.overruns, 8u);
  EXPECT_EQ(rig.uart.Overruns(), 0u);  // the handler kept up with the UART
  EXPECT_EQ(TakeAll(), Range(0, 32));
  EXPECT_EQ(g_serialState.count, 0);
}

// A long reply (the receiver's version text) while the program is busy
// elsewhere: flow control holds the sender, nothing is lost.
TEST_F(SerialRing, VersionTextOf76CharactersCrossesTheRing) {
  rig.line.rtsChanges.clear();
  const std::string text = "Tessaro receiver controller Vers 1.8.3, a text long enough to need the RTS..";
  ASSERT_EQ(text.size(), 76u);
  rig.line.answer = [&](uint8_t b) {
    std::vector<uint8_t> v{static_cast<uint8_t>(b ^ 0xFF)};
    if (b == 0x0E) {
      v.insert(v.end(), text.begin(), text.end());
      v.push_back(0);
    }
    return v;
  };
  ASSERT_EQ(SerialSendByte(h, 0x0E), 1);
  rig.RunFor(50 * kMs);
  std::string got;
  uint8_t c = 0;
  while (SerialReceiveByte(h, &c) == 1 && c != 0) got.push_back(static_cast<char>(c));
  EXPECT_EQ(got, text);
  EXPECT_GE(rig.line.rtsChanges.size(), 2u);  // it did pause
  EXPECT_EQ(g_serialState.overruns, 0u);
  EXPECT_EQ(rig.uart.Overruns(), 0u);
}

// ---- Sending with echo ------------------------------------------------------------

struct EchoCase {
  const char* name;
  uint8_t byte;
  std::vector<uint8_t> reply;  // what the far end sends back
  bool cts;
  bool staleByte;              // a late reply waits in the ring beforehand
  int16_t result;
  int ticks;                   // tick changes the call took, -1: not checked
};

class SerialEcho : public OpenOnCom2<::testing::TestWithParam<EchoCase>> {};

TEST_P(SerialEcho, JudgesTheEcho) {
  const EchoCase& c = GetParam();
  if (c.staleByte) {
    rig.line.Queue({static_cast<uint8_t>(c.byte ^ 0xFF)});
    rig.RunFor(2 * kMs);
    ASSERT_EQ(g_serialState.count, 1);
  }
  rig.line.SetCtsLine(c.cts);
  rig.line.answer = [&](uint8_t) { return c.reply; };
  rig.out.text.clear();
  uint64_t t0 = rig.machine.ElapsedTicks();
  EXPECT_EQ(SerialSendByte(h, c.byte), c.result);
  if (c.ticks >= 0) {
    EXPECT_EQ(rig.machine.ElapsedTicks() - t0, static_cast<uint64_t>(c.ticks));
  }
  // The trace is printed before the send, whatever its outcome.
  char expect[8];
  std::snprintf(expect, sizeof expect, "%.2x, ", c.byte);
  EXPECT_EQ(rig.out.text, expect);
  // A wrong echo is consumed, and without CTS nothing goes on the line.
  EXPECT_EQ(g_serialState.count, 0);
  rig.RunFor(5 * kMs);
  EXPECT_EQ(rig.line.received.size(), c.cts ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Echoes, SerialEcho,
    ::testing::Values(EchoCase{"Complement", 0x5A, {0xA5}, true, false, 1, 0},
                      EchoCase{"PlainEcho", 0x5A, {0x5A}, true, false, 0, 0},
                      EchoCase{"ZeroEchoedFF", 0x00, {0xFF}, true, false, 1, 0},
                      EchoCase{"FFEchoedZero", 0xFF, {0x00}, true, false, 1, 0},
                      EchoCase{"FFEchoedFF", 0xFF, {0xFF}, true, false, 0, 0},
                      // A late reply in the ring is drained, not taken for the echo.
                      EchoCase{"StaleReplyDrained", 0x5A, {}, true, true, 0, 4},
                      EchoCase{"StaleThenEcho", 0x5A, {0xA5}, true, true, 1, 0},
                      EchoCase{"NoEcho", 0x5A, {}, true, false, 0, 4},
                      EchoCase{"NoCts", 0x5A, {0xA5}, false, false, 0, 2}),
    [](const ::testing::TestParamInfo<EchoCase>& i) { return std::string(i.param.name); });

// Time-outs hold wherever the tick count stands: just before the BIOS
// restarts it at midnight and just before it wraps at 2^32.
class SerialTimeouts : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SerialTimeouts, HoldAcrossTheTickCountRestart) {
  pc::MachineConfig config;
  config.startTicks = GetParam();
  SerialRig rig(2, 3, config);
  int16_t h = rig.OpenRecord(2, 0);
  ASSERT_NE(h, 0);
  rig.line.answer = [](uint8_t) { return std::vector<uint8_t>{}; };

  uint8_t out = 0x77;
  uint64_t t0 = rig.machine.ElapsedTicks();
  EXPECT_EQ(SerialReceiveByte(h, &out), 0);
  EXPECT_EQ(rig.machine.ElapsedTicks() - t0, 4u);  // 200 ms: the 4th tick change
  EXPECT_EQ(out, 0x77);

  t0 = rig.machine.ElapsedTicks();
  EXPECT_EQ(SerialSendByte(h, 0x12), 0);
  EXPECT_EQ(rig.machine.ElapsedTicks() - t0, 4u);

  rig.line.SetCtsLine(false);
  t0 = rig.machine.ElapsedTicks();
  EXPECT_EQ(SerialSend(h, 0x12), 0);
  EXPECT_EQ(rig.machine.ElapsedTicks() - t0, 2u);  // 100 ms: the 2nd tick change
}

INSTANTIATE_TEST_SUITE_P(TickCounts, SerialTimeouts,
                         ::testing::Values(0u, 0x1800B0u - 2, 0x1800B0u - 5, 0xFFFFFFFFu - 1));

// ---- The reset handshake ----------------------------------------------------------

struct ResetCase {
  const char* name;
  std::vector<std::vector<uint8_t>> syncReplies;  // per attempt, after the echo of 0x0D
  int16_t result;
  std::string trace;
  uint16_t divisorAfter;
  uint64_t minMs;
  uint64_t maxMs;
};

class SerialReset : public OpenOnCom2<::testing::TestWithParam<ResetCase>> {};

TEST_P(SerialReset, Handshake) {
  const ResetCase& c = GetParam();
  size_t attempt = 0;
  rig.line.answer = [&](uint8_t b) {
    std::vector<uint8_t> v{static_cast<uint8_t>(b ^ 0xFF)};
    if (b == 0x0D) {
      if (attempt < c.syncReplies.size()) v.insert(v.end(), c.syncReplies[attempt].begin(), c.syncReplies[attempt].end());
      ++attempt;
    }
    return v;
  };
  rig.out.text.clear();
  uint64_t t0 = rig.machine.NowNs();
  EXPECT_EQ(SerialResetLink(h), c.result);
  uint64_t took = rig.machine.NowNs() - t0;
  EXPECT_GE(took, c.minMs * kMs);
  EXPECT_LE(took, c.maxMs * kMs);
  EXPECT_EQ(rig.out.text, c.trace);
  EXPECT_EQ(rig.uart.Divisor(), c.divisorAfter);
}

const std::string kAttempt = "00, 00, 00, 00, 0d, ";

INSTANTIATE_TEST_SUITE_P(
    Replies, SerialReset,
    ::testing::Values(ResetCase{"Answered", {{0x55, 0xAA}}, 1, kAttempt + "ae, 03, ", 3, 0, 30},
                      ResetCase{"WrongOrder", {{0xAA, 0x55}, {0xAA, 0x55}}, 0, kAttempt + kAttempt, 12, 180, 300},
                      ResetCase{"FirstByteOnly", {{0x55}, {0x55}}, 0, kAttempt + kAttempt, 12, 500, 800},
                      ResetCase{"SecondAttempt", {{}, {0x55, 0xAA}}, 1, kAttempt + kAttempt + "ae, 03, ", 3, 500, 900},
                      ResetCase{"Silent", {{}, {}}, 0, kAttempt + kAttempt, 12, 800, 1300}),
    [](const ::testing::TestParamInfo<ResetCase>& i) { return std::string(i.param.name); });

// With a dead line every byte times out; the handshake still gives up after
// its one retry.
TEST_F(SerialLink, ResetOnADeadLineGivesUp) {
  rig.line.answer = [](uint8_t) { return std::vector<uint8_t>{}; };
  EXPECT_EQ(SerialResetLink(h), 0);
  EXPECT_EQ(rig.line.received, (std::vector<uint8_t>{0, 0, 0, 0, 0x0D, 0, 0, 0, 0, 0x0D}));
  EXPECT_EQ(rig.uart.Divisor(), 12);
}

}  // namespace
}  // namespace tess::test
