// The 8250 UART at register level: outb/inb on its ports, the clock stepped,
// and a recording backend on its line.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "pc/machine.h"
#include "pc/serial_backend.h"
#include "pc/uart8250.h"

namespace tess::pc {
namespace {

constexpr uint16_t kBase = 0x3F8;

class RecordingBackend : public SerialBackend {
 public:
  struct Sent {
    uint8_t byte;
    uint16_t divisor;
    uint64_t atNs;
  };
  explicit RecordingBackend(const Machine& m) : machine_(m) {}
  void Connect(SerialLine* l) override { line = l; }
  void Transmit(uint8_t byte, uint16_t divisor) override { sent.push_back({byte, divisor, machine_.NowNs()}); }
  void SetLineParameters(uint16_t divisor, uint8_t lcr) override { params.emplace_back(divisor, lcr); }
  void SetModemControl(bool d, bool r) override { modem.emplace_back(d, r); }
  bool HasModemLines() const override { return modemLines; }
  bool Cts() const override { return cts; }

  SerialLine* line = nullptr;
  std::vector<Sent> sent;
  std::vector<std::pair<uint16_t, uint8_t>> params;
  std::vector<std::pair<bool, bool>> modem;
  bool modemLines = true;
  bool cts = true;

 private:
  const Machine& machine_;
};

class Level : public IrqLine {
 public:
  void SetLevel(bool l) override { level = l; }
  bool level = false;
};

struct UartBoard {
  UartBoard() : uart(machine), backend(machine), gate(&bus) {
    machine.Attach(kBase, 8, &uart);
    uart.SetInterruptPin(gate.InterruptInput());
    uart.SetOut2Pin(gate.Out2Input());
    uart.SetBackend(&backend);
  }
  uint8_t In(uint16_t reg) { return machine.InPort(static_cast<uint16_t>(kBase + reg)); }
  void Out(uint16_t reg, uint8_t v) { machine.OutPort(static_cast<uint16_t>(kBase + reg), v); }
  void SetDivisor(uint16_t d) {
    Out(kUartLineControl, 0x83);
    Out(kUartData, static_cast<uint8_t>(d & 0xFF));
    Out(kUartInterruptEnable, static_cast<uint8_t>(d >> 8));
    Out(kUartLineControl, 0x03);
  }

  Machine machine;
  Uart8250 uart;
  RecordingBackend backend;
  Level bus;
  Out2Gate gate;
};

TEST(Uart8250, DivisorLatchPushesLineSettingsOnlyWhenClosed) {
  UartBoard b;
  b.Out(kUartLineControl, 0x83);
  b.Out(kUartData, 0x80);
  b.Out(kUartInterruptEnable, 0x01);
  EXPECT_TRUE(b.backend.params.empty());  // no half-programmed rate goes out
  EXPECT_EQ(b.In(kUartData), 0x80);
  EXPECT_EQ(b.In(kUartInterruptEnable), 0x01);
  b.Out(kUartLineControl, 0x03);
  ASSERT_EQ(b.backend.params.size(), 1u);
  EXPECT_EQ(b.backend.params[0], std::make_pair(uint16_t{0x180}, uint8_t{0x03}));
  // With DLAB clear the same offsets are the data and interrupt registers.
  EXPECT_EQ(b.In(kUartInterruptEnable), 0x00);
  EXPECT_EQ(b.uart.Divisor(), 0x180);
}

struct TimingCase {
  uint16_t divisor;
  uint8_t lcr;
  uint64_t characterNs;
};

class UartTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(UartTiming, ByteReachesTheLineAfterItsWireTime) {
  const TimingCase& c = GetParam();
  EXPECT_EQ(CharacterTimeNs(c.divisor, c.lcr), c.characterNs);
  UartBoard b;
  b.SetDivisor(c.divisor);
  b.Out(kUartLineControl, c.lcr);
  b.backend.sent.clear();
  uint64_t start = b.machine.NowNs();
  b.Out(kUartData, 0x41);
  uint64_t written = b.machine.NowNs();
  // The holding register empties into the shift register at once; the
  // transmitter stays busy for the whole character.
  EXPECT_EQ(b.In(kUartLineStatus) & (kLsrThrEmpty | kLsrTransmitterEmpty), kLsrThrEmpty);
  b.machine.Step(c.characterNs - (b.machine.NowNs() - written) - 1);
  EXPECT_TRUE(b.backend.sent.empty());
  b.machine.Step(1);
  ASSERT_EQ(b.backend.sent.size(), 1u);
  EXPECT_EQ(b.backend.sent[0].byte, 0x41);
  EXPECT_EQ(b.backend.sent[0].divisor, c.divisor);
  EXPECT_EQ(b.backend.sent[0].atNs, written + c.characterNs);
  EXPECT_GE(b.backend.sent[0].atNs, start);
  EXPECT_EQ(b.In(kUartLineStatus) & kLsrTransmitterEmpty, kLsrTransmitterEmpty);
}

INSTANTIATE_TEST_SUITE_P(Rates, UartTiming,
                         ::testing::Values(TimingCase{12, 0x03, 1041666},   // 9600 8N1
                                           TimingCase{3, 0x03, 260416},     // 38400 8N1
                                           TimingCase{1, 0x03, 86805},      // 115200 8N1
                                           TimingCase{12, 0x1F, 1250000},   // 8E2: 12 bits
                                           TimingCase{384, 0x00, 23333333}  // 300 baud 5N1
                                           ));

TEST(Uart8250, SecondByteWaitsInTheHoldingRegister) {
  UartBoard b;
  b.Out(kUartData, 0x01);
  b.Out(kUartData, 0x02);
  EXPECT_EQ(b.In(kUartLineStatus) & kLsrThrEmpty, 0);
  b.machine.Step(2 * 1041666 + 10000);
  ASSERT_EQ(b.backend.sent.size(), 2u);
  EXPECT_EQ(b.backend.sent[1].byte, 0x02);
  EXPECT_GE(b.backend.sent[1].atNs - b.backend.sent[0].atNs, 1041666u);
}

TEST(Uart8250, ReceivedDataInterruptReachesTheBusOnlyWithOut2) {
  UartBoard b;
  b.Out(kUartInterruptEnable, 0x01);
  b.backend.line->LineReceive(0x5A, 12);
  EXPECT_TRUE(b.uart.InterruptOutput());
  EXPECT_FALSE(b.bus.level);  // OUT2 off: the adapter does not drive the line
  EXPECT_EQ(b.In(kUartInterruptId), 0x04);
  b.Out(kUartModemControl, 0x08);
  EXPECT_TRUE(b.bus.level);
  EXPECT_EQ(b.In(kUartLineStatus) & kLsrDataReady, kLsrDataReady);
  EXPECT_EQ(b.In(kUartData), 0x5A);
  EXPECT_FALSE(b.bus.level);
  EXPECT_EQ(b.In(kUartInterruptId), 0x01);
  EXPECT_EQ(b.In(kUartLineStatus) & kLsrDataReady, 0);
  // No interrupt when the cause is not enabled.
  b.Out(kUartInterruptEnable, 0x00);
  b.backend.line->LineReceive(0x33, 12);
  EXPECT_FALSE(b.bus.level);
  EXPECT_EQ(b.In(kUartInterruptId), 0x01);
}

TEST(Uart8250, OverrunKeepsTheUnreadByteAndFlagsIt) {
  UartBoard b;
  b.Out(kUartInterruptEnable, 0x05);  // received data and line status
  b.backend.line->LineReceive(0x11, 12);
  b.backend.line->LineReceive(0x22, 12);
  EXPECT_EQ(b.uart.Overruns(), 1u);
  // Line status outranks received data.
  EXPECT_EQ(b.In(kUartInterruptId), 0x06);
  EXPECT_EQ(b.In(kUartLineStatus) & (kLsrOverrun | kLsrDataReady), kLsrOverrun | kLsrDataReady);
  EXPECT_EQ(b.In(kUartLineStatus) & kLsrOverrun, 0);  // cleared by the read
  EXPECT_EQ(b.In(kUartInterruptId), 0x04);
  EXPECT_EQ(b.In(kUartData), 0x11);
}

TEST(Uart8250, ByteAtAnotherRateArrivesGarbled) {
  UartBoard b;  // 9600
  b.backend.line->LineReceive(0x5A, 3);
  EXPECT_NE(b.In(kUartData), 0x5A);
  b.SetDivisor(3);
  b.backend.line->LineReceive(0x00, 12);
  EXPECT_EQ(b.In(kUartLineStatus) & kLsrFraming, kLsrFraming);
  (void)b.In(kUartData);
  b.backend.line->LineReceive(0x5A, 3);
  EXPECT_EQ(b.In(kUartLineStatus) & kLsrFraming, 0);
  EXPECT_EQ(b.In(kUartData), 0x5A);
  for (int v = 0; v < 256; ++v) {
    bool fe = true;
    EXPECT_EQ(ResampleByte(static_cast<uint8_t>(v), 12, 12, &fe), v);
    EXPECT_FALSE(fe);
  }
}

TEST(Uart8250, ModemStatusFollowsCtsAndClearsDeltasOnRead) {
  UartBoard b;
  EXPECT_EQ(b.In(kUartModemStatus) & kMsrCts, kMsrCts);
  b.Out(kUartInterruptEnable, 0x08);
  b.backend.line->SetCts(false);
  EXPECT_EQ(b.In(kUartInterruptId), 0x00);  // modem status interrupt
  EXPECT_EQ(b.In(kUartModemStatus), kMsrDeltaCts);
  EXPECT_EQ(b.In(kUartModemStatus), 0x00);
  EXPECT_EQ(b.In(kUartInterruptId), 0x01);

  // Nothing on the line: no one asserts CTS. A line without modem lines (a
  // pty) counts as always clear to send.
  Machine m;
  Uart8250 open(m);
  EXPECT_EQ(open.Read(kUartModemStatus) & kMsrCts, 0);
  RecordingBackend pty(m);
  pty.modemLines = false;
  pty.cts = false;
  open.SetBackend(&pty);
  EXPECT_EQ(open.Read(kUartModemStatus) & kMsrCts, kMsrCts);
}

TEST(Uart8250, ModemControlGoesToTheBackendAfterTheRegisterChanged) {
  UartBoard b;
  b.Out(kUartModemControl, 0x0B);
  b.Out(kUartModemControl, 0x09);
  ASSERT_EQ(b.backend.modem.size(), 2u);
  EXPECT_EQ(b.backend.modem[0], std::make_pair(true, true));
  EXPECT_EQ(b.backend.modem[1], std::make_pair(true, false));
  EXPECT_EQ(b.In(kUartModemControl), 0x09);
}

TEST(Uart8250, ThrEmptyInterruptRaisedOnEnableAndClearedByIirRead) {
  UartBoard b;
  b.Out(kUartInterruptEnable, 0x02);
  EXPECT_TRUE(b.uart.InterruptOutput());
  EXPECT_EQ(b.In(kUartInterruptId), 0x02);
  EXPECT_EQ(b.In(kUartInterruptId), 0x01);
  // It comes back when the holding register empties again.
  b.Out(kUartData, 0x7E);
  EXPECT_EQ(b.In(kUartInterruptId), 0x02);
}

TEST(Uart8250, ScratchRegisterHoldsItsValue) {
  UartBoard b;
  b.Out(kUartScratch, 0xA5);
  EXPECT_EQ(b.In(kUartScratch), 0xA5);
}

}  // namespace
}  // namespace tess::pc
