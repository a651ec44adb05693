// What the virtual receiver is really tuned to: the synthesizer words of a
// tuning message decoded from the receiver's own crystal, the out-of-lock
// signal, the BFO from its tuning voltage or its synthesizer.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/synth.h"
#include "support/virtual_card.h"

namespace tess::test {
namespace {

using Bytes = std::vector<uint8_t>;

sim::SimOptions Receiver(uint16_t model, int xtalKHz = 0, bool us = false) {
  sim::SimOptions o;
  o.model = model;
  o.xtalKHz = xtalKHz;
  o.us = us;
  return o;
}

// 100 MHz in AM on model 266: R 1024, N 52506, band bits 0x58.
const Bytes k266At100MHz = {0x6D, 0x2C, 0x6E, 0x00, 0x44, 0x6F, 0x1A, 0x34, 0x33, 0xF0, 0x58};
// 1.1 GHz with dividers for a 12.8 MHz crystal: LO 850.875 MHz, band 0x80.
const Bytes k266At1100MHz = {0x6D, 0x2C, 0x6E, 0x00, 0x44, 0x6F, 0x26, 0x27, 0x34, 0xF0, 0x80};
// 700 MHz on a second-series receiver: R 2048, N 75930, F0 0x80, F1 0xA0.
const Bytes kSeries2At700MHz = {0x6D, 0x2C, 0x6E, 0x00, 0x48, 0x6F, 0x1A, 0xA2, 0x34, 0xF0, 0x80, 0xF1, 0xA0};

struct TuneCase {
  const char* name;
  sim::SimOptions options;
  Bytes message;
  std::vector<std::string> events;  // the "# tuned" events, in order
};

void PrintTo(const TuneCase& c, std::ostream* os) { *os << c.name; }

class TunedFrequency : public ::testing::TestWithParam<TuneCase> {};

TEST_P(TunedFrequency, DecodedFromTheReceiversOwnCrystal) {
  const TuneCase& c = GetParam();
  VirtualCard rx(c.options);
  rx.Send(c.message);
  rx.machine.Step(kMs);
  std::vector<std::string> tuned;
  for (const auto& e : rx.Events()) {
    if (e.rfind("# tuned", 0) == 0) tuned.push_back(e);
  }
  EXPECT_EQ(tuned, c.events);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, TunedFrequency,
    ::testing::Values(
        TuneCase{"Series1", Receiver(266), k266At100MHz, {"# tuned 100000000"}},
        TuneCase{"Series1KeptBandBitsIgnored", Receiver(266),
                 {0x6D, 0x2C, 0x6E, 0x00, 0x44, 0x6F, 0x1A, 0x34, 0x33, 0xF0, 0x7B}, {"# tuned 100000000"}},
        TuneCase{"Series1OnTheWrongCrystal", Receiver(266, 25600), k266At100MHz, {"# tuned 756325000"}},
        TuneCase{"Series1Dual",
                 Receiver(522),
                 {0x58, 0x6D, 0x2C, 0x59, 0x58, 0x6E, 0x00, 0x44, 0x59, 0x58, 0x6F, 0x1A, 0x34, 0x33, 0x59, 0xF0, 0x54},
                 {"# tuned 100000000"}},
        TuneCase{"Series1DualWordsUnselectedGoNowhere",
                 Receiver(522),
                 {0x6D, 0x2C, 0x6E, 0x00, 0x44, 0x6F, 0x1A, 0x34, 0x33, 0xF0, 0x54},
                 {"# tuned ?"}},
        TuneCase{"Series1FmwGrid", Receiver(266),
                 // R 640, N 32816: the 20 kHz grid
                 {0x6D, 0x2C, 0x6E, 0x80, 0x42, 0x6F, 0x30, 0x00, 0x32, 0xF0, 0x58}, {"# tuned 99995000"}},
        TuneCase{"Series2", Receiver(532), kSeries2At700MHz, {"# tuned 700000000"}},
        TuneCase{"Series2BothSidesOfTheLo", Receiver(532),
                 // LO 849.125 MHz: 600 MHz or 1098.25 MHz
                 {0x6D, 0x2C, 0x6E, 0x00, 0x48, 0x6F, 0x1A, 0x25, 0x34, 0xF0, 0x80, 0xF1, 0xA0},
                 {"# tuned 600000000 or 1098250000"}},
        TuneCase{"Series2WaitsForTheSecondBandRegister", Receiver(532),
                 {0x6D, 0x2C, 0x6E, 0x00, 0x48, 0x6F, 0x1A, 0xA2, 0x34, 0xF0, 0x80}, {}},
        TuneCase{"Series2BfoWordsLeaveTheMainSynthesizer", Receiver(768),
                 {0x6D, 0x2C, 0x6E, 0x00, 0x48, 0x6F, 0x1A, 0xA2, 0x34, 0x6C, 0x6F, 0x00, 0x8C, 0x30, 0x6B, 0xF0,
                  0x80, 0xF1, 0xA0},
                 {"# tuned 700000000"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TunedFrequency, ConverterStateUnfoldsTheTuning) {
  VirtualCard rx(Receiver(562));
  rx.Send(kSeries2At700MHz);
  rx.machine.Step(kMs);
  ASSERT_EQ(rx.controller.TunedHz(), std::vector<double>{700000000.0});
  // The converter word for state 1 (2.7 GHz - f), straight into the
  // controller's bus as the latch would carry it, is covered by the bus
  // tests; here the state is set through a reload.
  sim::ReceiverState s = rx.controller.state();
  s.converterState = 1;
  rx.controller.SetState(s);
  EXPECT_EQ(rx.controller.TunedHz(), std::vector<double>{2000000000.0});
  s.converterState = 2;
  rx.controller.SetState(s);
  EXPECT_EQ(rx.controller.TunedHz(), std::vector<double>{3200000000.0});
}

TEST(OutOfLock, AUnannouncedFastCrystalUnlocksTheReferenceTest) {
  struct Case {
    int xtalKHz;
    bool outOfLock;
  };
  for (Case c : {Case{12800, false}, Case{25600, true}}) {
    SCOPED_TRACE(c.xtalKHz);
    VirtualCard rx(Receiver(266, c.xtalKHz));
    EXPECT_FALSE(rx.Line());  // nothing tuned yet: locked
    rx.Send(k266At1100MHz);
    rx.machine.Step(100 * kMs);
    EXPECT_EQ(rx.Line(), c.outOfLock);
    rx.Send(k266At100MHz);
    rx.machine.Step(100 * kMs);
    // 100 MHz is LO 656.325 MHz at 12.8, 1312.65 MHz at 25.6.
    EXPECT_EQ(rx.Line(), c.outOfLock);
  }
}

TEST(OutOfLock, EveryLegalFirstSeriesLoIsInsideTheVco) {
  // The LOs a first-series receiver needs at the edges of its bands.
  for (double lo : {556.475e6, 856.325e6, 549.125e6, 762.125e6, 571.075e6, 856.075e6,
                    548.875e6, 856.875e6, 549.675e6, 943.675e6}) {
    EXPECT_FALSE(sim::OutOfLock(lo)) << lo;
  }
  EXPECT_TRUE(sim::OutOfLock(1701.75e6));
}

struct BfoCase {
  const char* name;
  sim::SimOptions options;
  Bytes message;
  double bfoHz;
  double tolerance;
};

void PrintTo(const BfoCase& c, std::ostream* os) { *os << c.name; }

class Bfo : public ::testing::TestWithParam<BfoCase> {};

TEST_P(Bfo, FromItsVoltageOrItsSynthesizer) {
  const BfoCase& c = GetParam();
  VirtualCard rx(c.options);
  rx.Send(c.message);
  rx.machine.Step(kMs);
  ASSERT_TRUE(rx.controller.BfoHz().has_value());
  EXPECT_NEAR(*rx.controller.BfoHz(), c.bfoHz, c.tolerance);
  char event[32];
  std::snprintf(event, sizeof event, "# bfo %.0f", *rx.controller.BfoHz());
  EXPECT_TRUE(rx.HasEvent(event));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Bfo,
    ::testing::Values(
        // Tuning voltages of the varactor BFO (parameter set 0, then 512's).
        BfoCase{"VoltageCentre", Receiver(266), {0x0B, 0x70, 0x2F}, 455000, 2},
        BfoCase{"VoltageLow", Receiver(266), {0x0B, 0x33, 0xC1}, 453000, 2},       // 13249
        BfoCase{"VoltageHigh", Receiver(266), {0x0B, 0xC2, 0x85}, 457000, 2},      // 49797
        BfoCase{"Voltage512", Receiver(512), {0x0B, 0x73, 0x3E}, 457450, 2},       // 29502
        // 306: fT = crystal x N / R, BFO = fT / 32: N 2912, R 2560.
        BfoCase{"Synth306", Receiver(306),
                {0x71, 0x6D, 0x40, 0x70, 0x71, 0x6E, 0x00, 0x4A, 0x70, 0x71, 0x6F, 0x20, 0x2D, 0x30, 0x70}, 455000, 0},
        BfoCase{"Synth306Us", Receiver(306, 0, true), {0x78, 0x40, 0x79, 0x00, 0x4A, 0x7A, 0x20, 0x2D, 0x30}, 455000,
                0},
        // Second series: fT x N / R locked to the crystal: N 8960, R 5096.
        BfoCase{"Synth2000", Receiver(527),
                {0x6C, 0x6D, 0xC2, 0x6B, 0x6C, 0x6E, 0xE8, 0x53, 0x6B, 0x6C, 0x6F, 0x00, 0x8C, 0x30, 0x6B}, 455000, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Bfo, SecondSeriesDacIsTheIfGainNotTheBfo) {
  VirtualCard rx(Receiver(532));
  rx.Send({0x0B, 0x7F, 0xFF});
  rx.machine.Step(kMs);
  EXPECT_FALSE(rx.controller.BfoHz().has_value());
  EXPECT_EQ(rx.controller.state().dac, 0x7FFF);
}

TEST(SynthWords, DividerWordDecodeInvertsTheEncoding) {
  for (uint32_t n : {0u, 63u, 64u, 2912u, 32816u, 52506u, 75930u, 1048575u, 4194303u}) {
    uint32_t w = ((n >> 6) << 8) + (n & 0x3F) + 0x300000;
    EXPECT_EQ(sim::MainDivider(static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16)),
              n & 0x3FFFFF)
        << n;
  }
  EXPECT_EQ(sim::ReferenceDivider(0x4400), 1024);
}

}  // namespace
}  // namespace tess::test
