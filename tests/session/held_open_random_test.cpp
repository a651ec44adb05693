// A long randomized session on every model, on the card and on COM2: after
// every operation the virtual receiver's own state (what it decoded from the
// bytes it was sent) must be what the session says the receiver has. The
// session skips band-register read-backs and sets of a value already held;
// the same operations with every byte sent must leave the receiver in the
// same state after each one. A skip that was wrong shows in either.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "link/link.h"
#include "platform/platform.h"
#include "session/session.h"
#include "sim/command_set.h"
#include "sim/controller.h"
#include "sim/state_file.h"
#include "support/sim_run.h"

namespace tess::test {
namespace {

using session::Session;
using session::Status;

// The detector each mode listens with, as the receiver's hardware has it.
uint8_t DetectorOf(int16_t mode) {
  switch (mode) {
    case 1: return sim::op::kDetectorAm;
    case 2:
    case 7: return sim::op::kDetectorNarrowFm;
    case 3:
    case 6: return sim::op::kDetectorWideFm;
    default: return sim::op::kDetectorProduct;  // CW, LSB, USB
  }
}

std::string MainWords(const sim::ReceiverState& st) {
  return std::to_string(st.main.reference) + " " + std::to_string(st.main.divider[0]) + " " +
         std::to_string(st.main.divider[1]) + " " + std::to_string(st.main.divider[2]) + " " +
         std::to_string(st.band0) + " " + std::to_string(st.band1) + " " + std::to_string(st.converterState);
}

struct RandomCase {
  uint16_t model;
  bool serial;
};

void PrintTo(const RandomCase& c, std::ostream* os) { *os << c.model << (c.serial ? " on COM2" : " on the card"); }

class HeldOpenRandom : public ::testing::TestWithParam<RandomCase> {};

// The receiver after one operation, whole: its lasting state, what its
// main synthesizer and its BFO are tuned to.
struct Snapshot {
  std::string state;
  std::vector<double> tuned;
  std::optional<double> bfo;
  bool operator==(const Snapshot&) const = default;
};

// Runs the seeded sequence of operations. With `sendEverything` the session
// is told to assume nothing before each one, so every set goes out and every
// register is read back, as the one-shot program does.
void RunSequence(const RandomCase& c, bool sendEverything, std::vector<Snapshot>* out) {
  std::vector<std::string> args = {"--model", std::to_string(c.model), "--warm"};
  if (c.serial) args.insert(args.end(), {"--at", "com2"});
  Rig rig(SimOptionsOf(args));
  platform::ScopedCurrent current(rig.machine());
  sim::Controller& rx = *rig.controller();
  Session s;
  ASSERT_EQ(s.Open(), Status::kOk);

  std::mt19937 gen(0x5EED0000u + c.model * 2u + (c.serial ? 1u : 0u));
  const auto pick = [&](int n) { return static_cast<int>(gen() % static_cast<uint32_t>(n)); };
  // A few frequencies, so that sets repeat, and some anywhere in range.
  const double lo = static_cast<double>(s.MinHz());
  const double hi = static_cast<double>(s.MaxHz());
  std::vector<uint64_t> freqs;
  for (double f : {lo, 7.1e6, 145.5e6, 433.9e6, 1.3e9, 2.2e9, 3.3e9, hi}) {
    if (f >= lo && f <= hi) freqs.push_back(static_cast<uint64_t>(f));
  }
  int checked = 0;
  int skipped = 0;
  // Until the first tuning message after an opening the driver takes the
  // receiver to be exactly at the stored frequency; from then on it knows
  // the tuning error too.
  bool tunedSinceOpen = false;
  for (int op = 0; op < 10000; ++op) {
    const uint64_t before = rig.log().BytesToController();
    const std::string wordsBefore = MainWords(rx.state());
    if (sendEverything) s.AssumeNothing();
    const int kind = pick(100);
    std::string what;
    if (kind < 30) {
      const uint64_t f = pick(3) == 0 ? static_cast<uint64_t>(lo + (hi - lo) * (gen() / 4294967296.0))
                                      : freqs[static_cast<size_t>(pick(static_cast<int>(freqs.size())))];
      what = "F " + std::to_string(f);
      (void)s.SetFrequency(f);
    } else if (kind < 45) {
      int16_t m = 0;
      do {
        m = static_cast<int16_t>(pick(session::kModeCount));
      } while (!s.HasMode(m));
      what = "M " + std::to_string(m);
      (void)s.SetMode(m);
    } else if (kind < 55) {
      const int16_t v = static_cast<int16_t>(pick(3) == 0 ? pick(s.MaxVolume() + 1) : 3);
      what = "V " + std::to_string(v);
      (void)s.SetVolume(v);
    } else if (kind < 62) {
      what = "mute";
      (void)s.SetMute(pick(2) == 0);
    } else if (kind < 70) {
      what = "atten";
      (void)s.SetAtten(pick(2) == 0);
    } else if (kind < 77) {
      if (s.HasBfo()) {
        const int16_t b = static_cast<int16_t>(pick(2) == 0 ? 0 : pick(2 * s.BfoRange() + 1) - s.BfoRange());
        what = "BFO " + std::to_string(b);
        (void)s.SetBfo(b);
      }
    } else if (kind < 84) {
      if (s.HasIfShift()) {
        const int16_t h = static_cast<int16_t>(pick(2) == 0 ? 0 : pick(2 * s.IfShiftRange() + 1) - s.IfShiftRange());
        what = "IF " + std::to_string(h);
        (void)s.SetIfShift(h);
      }
    } else if (kind < 95) {
      what = "l";
      int16_t level = 0;
      (void)s.ReadSignal(&level);
    } else if (kind < 97) {
      what = "power cycle";
      (void)s.SetPower(false);
      (void)s.SetPower(true);
    } else if (kind < 98) {
      what = "power on";
      (void)s.SetPower(true);
    } else if (kind < 99) {
      what = "assume nothing";
      s.AssumeNothing();
    } else {
      what = "reopen";
      s.Close();
      ASSERT_EQ(s.Open(), Status::kOk);
      tunedSinceOpen = false;
    }
    rig.machine().Step(2000000);  // the last byte taken
    // A tuning message went out: a frequency sent, or new synthesizer words.
    if ((what.rfind("F ", 0) == 0 && rig.log().BytesToController() != before) ||
        MainWords(rx.state()) != wordsBefore) {
      tunedSinceOpen = true;
    }
    if (rig.log().BytesToController() == before) ++skipped;
    SCOPED_TRACE(::testing::Message() << "operation " << op << ": " << what);
    const session::KnownState& k = s.Known();
    ASSERT_TRUE(k.answering);
    const sim::ReceiverState& st = rx.state();
    ASSERT_EQ(st.demodulator, DetectorOf(*k.mode));
    ASSERT_EQ(st.volume, *k.volume);
    ASSERT_EQ(st.atten, *k.atten);
    // The external unit has no power switch: "off" is realised as muted.
    ASSERT_EQ(st.mute, *k.mute || (c.serial && !*k.power));
    if (!c.serial) {
      ASSERT_EQ(st.power, *k.power);
    }
    // The session's own driver record (its driver state is in force only
    // around its calls).
    Receiver record{};
    bool found = false;
    s.InForce([&] {
      if (const Receiver* p = RecordOf(s.Handle())) {
        record = *p;
        found = true;
      }
    });
    ASSERT_TRUE(found);
    const Receiver* r = &record;
    const std::vector<double> tuned = rx.TunedHz();
    if (tunedSinceOpen) {
      ASSERT_FALSE(tuned.empty());
      ASSERT_NE(std::find(tuned.begin(), tuned.end(), r->tunedFrequencyHz), tuned.end())
          << "driver " << r->tunedFrequencyHz << ", receiver " << tuned.front();
    }
    if (!tuned.empty()) {
      double off = 1e12;
      for (double t : tuned) off = std::min(off, std::fabs(t - static_cast<double>(*k.hz)));
      ASSERT_LT(off, 50e3) << "receiver at " << tuned.front();
    }
    // A band register the driver no longer reads back holds what it says.
    if ((r->bandRegsKnown & 1) != 0) {
      ASSERT_EQ(st.band0, r->bandReg[0]);
    }
    if ((r->bandRegsKnown & 2) != 0) {
      ASSERT_EQ(st.band1, r->bandReg[1]);
    }
    out->push_back(Snapshot{sim::FormatState(st), tuned, rx.BfoHz()});
    ++checked;
  }
  EXPECT_EQ(checked, 10000);
  if (!sendEverything) {
    EXPECT_GT(skipped, 500) << "sets of a value held should carry no byte";
  }
}

TEST_P(HeldOpenRandom, TheReceiverIsWhatTheSessionSaysAfterEveryOperation) {
  std::vector<Snapshot> skipping;
  std::vector<Snapshot> everything;
  RunSequence(GetParam(), false, &skipping);
  if (HasFatalFailure()) return;
  // The bytes the session left out carried nothing: the same operations
  // with every byte sent leave the receiver in the same state, op by op.
  RunSequence(GetParam(), true, &everything);
  if (HasFatalFailure()) return;
  ASSERT_EQ(skipping.size(), everything.size());
  for (size_t i = 0; i < skipping.size(); ++i) {
    ASSERT_EQ(skipping[i].state, everything[i].state) << "after operation " << i;
    ASSERT_EQ(skipping[i].tuned, everything[i].tuned) << "after operation " << i;
    ASSERT_EQ(skipping[i].bfo, everything[i].bfo) << "after operation " << i;
  }
}


INSTANTIATE_TEST_SUITE_P(EveryModel, HeldOpenRandom,
                         ::testing::ValuesIn([] {
                           std::vector<RandomCase> cases;
                           for (uint16_t m : {256, 266, 306, 311, 512, 522, 527, 532, 562, 582, 768}) {
                             cases.push_back({m, false});
                             cases.push_back({m, true});
                           }
                           return cases;
                         }()),
                         [](const auto& info) {
                           return std::to_string(info.param.model) + (info.param.serial ? "_com2" : "_card");
                         });

}  // namespace
}  // namespace tess::test
