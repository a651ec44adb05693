// The two-wire bus behind the output latch, driven through the card the way
// a bus master on the PC does: latch writes (0xF2 v) and the data-line sense
// on status bit 0x04, read right after the write that makes the acknowledge
// clock.
#include <gtest/gtest.h>

#include "sim/bus.h"
#include "support/virtual_card.h"

namespace tess::test {
namespace {

using Bytes = std::vector<uint8_t>;

// A bus master on the card's ports, with the latch kept bits all 0.
struct Master {
  VirtualCard& rx;
  std::vector<bool> acks;

  void Latch(uint8_t v) { rx.Send({0xF2, v}); }
  bool WaitLineHigh() {
    for (int i = 0; i < 1000; ++i) {
      if (rx.Line()) return true;
      rx.machine.Step(10 * kUs);
    }
    return false;
  }
  bool WriteByte(uint8_t byte, uint8_t base) {
    Latch(base);
    for (int bit = 7; bit >= 0; --bit) {
      uint8_t v = ((byte >> bit) & 1) != 0 ? static_cast<uint8_t>(base | 0x80) : base;
      Latch(v);
      Latch(static_cast<uint8_t>(v | 0x10));
      Latch(v);
    }
    Latch(static_cast<uint8_t>(base | 0x80));
    Latch(static_cast<uint8_t>(base | 0x90));
    bool ack = rx.Line();  // at once: the clock write may not be taken yet
    Latch(static_cast<uint8_t>(base | 0x80));
    if (!WaitLineHigh()) return false;
    acks.push_back(ack);
    return ack;
  }
  bool Write(uint8_t address, const Bytes& data) {
    Latch(0x90);
    Latch(0x94);
    Latch(0x14);
    bool r = WriteByte(address, 0x04);
    for (uint8_t b : data) {
      if (!r) break;
      r = WriteByte(b, 0x04);
    }
    Latch(0x14);
    Latch(0x94);
    Latch(0x90);
    rx.machine.Step(kMs);
    return r;
  }
};

std::vector<std::string> BusEvents(const VirtualCard& rx) {
  std::vector<std::string> out;
  for (const auto& e : rx.Events()) {
    if (e.rfind("# bus", 0) == 0) out.push_back(e);
  }
  return out;
}

TEST(TwoWireBus, TransferToTheConverterIsDecodedAndAcknowledged) {
  VirtualCard rx(ModelOptions(562));
  Master m{rx, {}};
  EXPECT_TRUE(m.Write(0xC2, {}));
  EXPECT_TRUE(m.Write(0xC2, {0x04, 0xA3, 0x99, 0x81}));
  EXPECT_EQ(BusEvents(rx), (std::vector<std::string>{"# bus c2:", "# bus c2: 04 a3 99 81"}));
  EXPECT_EQ(m.acks, (std::vector<bool>{true, true, true, true, true, true}));
}

TEST(TwoWireBus, NobodyAtTheAddress) {
  struct Case {
    uint16_t model;
    uint8_t address;
  };
  for (Case c : {Case{311, 0xC2}, Case{311, 0xC0}, Case{562, 0xC0}, Case{582, 0xC2}, Case{562, 0xC3}}) {
    SCOPED_TRACE(c.model);
    VirtualCard rx(ModelOptions(c.model));
    Master m{rx, {}};
    EXPECT_FALSE(m.Write(c.address, {0x04, 0xA3, 0x99, 0x81}));
    char expected[32];
    std::snprintf(expected, sizeof expected, "# bus %02x: nack", c.address);
    EXPECT_EQ(BusEvents(rx), std::vector<std::string>{expected});
  }
}

TEST(TwoWireBus, ConverterWordsSwitchItsState) {
  VirtualCard rx(ModelOptions(582));
  Master m{rx, {}};
  const Bytes state1 = {0x02, 0xA3, 0x99, 0x86};
  const Bytes state2 = {0x02, 0x71, 0x99, 0x86};
  const Bytes state0 = {0x04, 0xA3, 0x99, 0x01};
  const Bytes probe = {0x04, 0xA3, 0x99, 0x81};
  struct Step {
    const Bytes* word;
    uint8_t state;
  };
  for (Step s : {Step{&state1, 1}, Step{&probe, 1}, Step{&state2, 2}, Step{&state0, 0}}) {
    EXPECT_TRUE(m.Write(0xC0, *s.word));
    EXPECT_EQ(rx.controller.state().converterState, s.state);
  }
}

TEST(TwoWireBus, StopWithoutAnyByteLogsNothing) {
  VirtualCard rx(ModelOptions(562));
  Master m{rx, {}};
  m.Latch(0x90);
  m.Latch(0x94);
  m.Latch(0x14);  // start
  m.Latch(0x94);  // stop
  rx.machine.Step(kMs);
  EXPECT_TRUE(BusEvents(rx).empty());
}

// The data-line sense with the latch written directly: the per-model
// pattern that tells the second-series models apart.
TEST(DataLineSense, LatchPatternPerModel) {
  struct Case {
    uint16_t model;
    bool ff;
    bool df;
  };
  const Case cases[] = {{527, true, false}, {532, true, true}, {768, false, true},
                        {311, false, false}, {562, false, false}, {582, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    VirtualCard rx(ModelOptions(c.model));
    rx.Latch(0xFF);
    EXPECT_EQ(rx.Line(), c.ff);
    EXPECT_EQ(rx.Exchange({0x43}), Bytes{static_cast<uint8_t>(c.ff ? 20 : 200)});
    rx.Latch(0xDF);
    EXPECT_EQ(rx.Line(), c.df);
    EXPECT_EQ(rx.Exchange({0x43}), Bytes{static_cast<uint8_t>(c.df ? 20 : 200)});
    rx.Latch(0xBD);
    EXPECT_EQ(rx.Exchange({0xF5}), Bytes{0xBD});
  }
}

// The bus decoder on its own: a repeated start ends the transfer before it.
TEST(TwoWireBusDecoder, RepeatedStartEndsTheTransferBeforeIt) {
  std::vector<std::string> events;
  sim::TwoWireBus bus([&](const std::string& e) { events.push_back(e); });
  sim::ConverterSynth converter(0xC2);
  bus.AddDevice(&converter);
  auto writeByte = [&](uint8_t b) {
    bus.SetLatch(0x04);
    for (int bit = 7; bit >= 0; --bit) {
      uint8_t v = ((b >> bit) & 1) != 0 ? 0x84 : 0x04;
      bus.SetLatch(v);
      bus.SetLatch(static_cast<uint8_t>(v | 0x10));
      bus.SetLatch(v);
    }
    bus.SetLatch(0x84);
    bus.SetLatch(0x94);
    bool ack = bus.InAcknowledge() && bus.Acknowledged();
    bus.SetLatch(0x84);
    return ack;
  };
  bus.SetLatch(0x94);
  bus.SetLatch(0x14);
  EXPECT_TRUE(writeByte(0xC2));
  EXPECT_TRUE(writeByte(0x02));
  bus.SetLatch(0x94);  // clock and data high again ...
  bus.SetLatch(0x14);  // ... and a new start
  EXPECT_TRUE(writeByte(0xC2));
  bus.SetLatch(0x14);
  bus.SetLatch(0x94);
  EXPECT_EQ(events, (std::vector<std::string>{"bus c2: 02", "bus c2:"}));
}

}  // namespace
}  // namespace tess::test
