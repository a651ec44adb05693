// The driver's idea of the frequency it tuned must be the receiver's own:
// the virtual receiver decodes the synthesizer words and band registers it is
// sent and works out, from its own crystal, what it is really tuned to. A
// sweep over every model's whole range and every mode checks that the words
// are encoded right wherever the tuning goes, and a second sweep does the
// same for the first tuning after a warm start. A third sweeps a held-open
// session, which reads the band registers back only once and so builds each
// tuning from the registers it remembers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "driver/driver.h"
#include "driver/internal.h"
#include "front/front.h"
#include "link/link.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "sim/controller.h"
#include "sim/rig.h"
#include "session/session.h"

namespace tess {
namespace {

struct Opened {
  explicit Opened(const sim::SimOptions& o) : rig(o), current(rig.machine()) {
    console::SetSink(&sink);
    ResetReceiverTable();
    ResetSerialState();
    handle = OpenReceiver(o.comPort != 0 ? static_cast<uint32_t>(o.comPort) : o.cardBase);
  }
  ~Opened() {
    ResetReceiverTable();
    console::SetSink(nullptr);
  }
  sim::Rig rig;
  platform::ScopedCurrent current;
  console::NullSink sink;
  int16_t handle = 0;
};

// Frequencies across [lo, hi]: a geometric sweep plus the band and fold
// edges where the tables change.
std::vector<double> SweepFrequencies(double lo, double hi, int steps) {
  std::vector<double> f;
  for (int i = 0; i <= steps; ++i) f.push_back(std::round(lo * std::pow(hi / lo, i / static_cast<double>(steps))));
  const double edges[] = {950e3, 1.8e6, 30e6, 50e6, 118e6, 300e6, 400e6, 513e6, 798e6, 808e6,
                          1106e6, 1114e6, 1.6e9, 2.6e9};
  for (double e : edges) {
    for (double d : {-10.0, 0.0, 10.0}) {
      if (e + d >= lo && e + d <= hi) f.push_back(e + d);
    }
  }
  f.push_back(lo);
  f.push_back(hi);
  return f;
}

struct AgreementCase {
  uint16_t model;
  bool us;
  bool serial;
};

void PrintTo(const AgreementCase& c, std::ostream* os) {
  *os << c.model << (c.us ? " US" : "") << (c.serial ? " on COM2" : " on the card");
}

// The virtual receiver of one case.
sim::SimOptions OptionsOf(const AgreementCase& c) {
  sim::SimOptions o;
  o.model = c.model;
  o.modelGiven = true;
  o.us = c.us;
  if (c.serial) o.comPort = 2;
  return o;
}

class TuningAgreement : public ::testing::TestWithParam<AgreementCase> {};

TEST_P(TuningAgreement, ReceiverIsTunedWhereTheDriverSaysItIs) {
  const AgreementCase& c = GetParam();
  sim::SimOptions o = OptionsOf(c);
  Opened rx(o);
  ASSERT_NE(rx.handle, 0);
  Receiver* r = RecordOf(rx.handle);
  ASSERT_NE(r, nullptr);
  const double lo = r->info.minFrequencyHz;
  const double hi = static_cast<double>(r->info.maxFrequencyKHz) * 1000.0;
  int checked = 0;
  for (int16_t mode = 0; mode < r->info.modeCount; ++mode) {
    SetMode(rx.handle, mode);
    ASSERT_EQ(r->mode, mode);
    for (double f : SweepFrequencies(lo, hi, c.serial ? 40 : 150)) {
      // Above 2^31 - 1 Hz the argument counts units of 10 Hz, with bit 31 set.
      int32_t arg = f <= 2147483647.0
                        ? static_cast<int32_t>(f)
                        : static_cast<int32_t>(0x80000000u | static_cast<uint32_t>(f / 10.0));
      double before = r->tunedFrequencyHz;
      int16_t ok = SetFrequency(rx.handle, arg);
      if (r->frequencyArg != arg) continue;  // refused: US lock-out band
      rx.rig.machine().Step(2000000);  // let the receiver take the last bytes
      std::vector<double> tuned = rx.rig.controller()->TunedHz();
      SCOPED_TRACE(::testing::Message() << "mode " << mode << " at " << arg << " Hz, result " << ok);
      ASSERT_FALSE(tuned.empty());
      if (r->tunedFrequencyHz == before && ok == 0) continue;  // nothing tuned (link refused)
      bool agrees = std::find(tuned.begin(), tuned.end(), r->tunedFrequencyHz) != tuned.end();
      EXPECT_TRUE(agrees) << "driver " << r->tunedFrequencyHz << ", receiver " << tuned.front()
                          << (tuned.size() > 1 ? " or " + std::to_string(tuned.back()) : std::string());
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
}

// The same after a warm start: one opening tunes to a first frequency and
// closes, the next opening finds the receiver running and tunes to a second.
// Whatever the first left in the receiver (a converter above 1.6 GHz, say),
// the second must be where the driver says it is.
TEST_P(TuningAgreement, WarmSecondOpeningIsTunedWhereTheDriverSaysItIs) {
  const AgreementCase& c = GetParam();
  sim::SimOptions o = OptionsOf(c);
  Opened rx(o);
  ASSERT_NE(rx.handle, 0);
  const uint32_t port = o.comPort != 0 ? static_cast<uint32_t>(o.comPort) : o.cardBase;
  const double lo = RecordOf(rx.handle)->info.minFrequencyHz;
  const double hi = static_cast<double>(RecordOf(rx.handle)->info.maxFrequencyKHz) * 1000.0;
  CloseReceiver(rx.handle);
  ResetSerialState();
  const auto argOf = [](double f) {
    return f <= 2147483647.0 ? static_cast<int32_t>(f)
                             : static_cast<int32_t>(0x80000000u | static_cast<uint32_t>(f / 10.0));
  };
  std::vector<double> firsts = {lo, 100e6};
  for (double f : {2e9, 3e9}) {
    if (f <= hi) firsts.push_back(f);
  }
  int checked = 0;
  for (double first : firsts) {
    for (double second : SweepFrequencies(lo, hi, c.serial ? 6 : 16)) {
      SCOPED_TRACE(::testing::Message() << "from " << first << " Hz to " << second << " Hz");
      int16_t h = OpenReceiver(port);
      ASSERT_NE(h, 0);
      SetMode(h, kModeAm);
      SetFrequency(h, argOf(first));
      CloseReceiver(h);
      ResetSerialState();
      h = OpenReceiver(port);
      ASSERT_NE(h, 0);
      Receiver* r = RecordOf(h);
      ASSERT_EQ(r->frequencyArg, argOf(first)) << "not a warm start";
      const int32_t arg = argOf(second);
      const int16_t ok = SetFrequency(h, arg);
      const bool tuned = ok != 0 && r->frequencyArg == arg;
      rx.rig.machine().Step(2000000);
      const std::vector<double> heard = rx.rig.controller()->TunedHz();
      const double driver = r->tunedFrequencyHz;
      CloseReceiver(h);
      ResetSerialState();
      if (!tuned) continue;  // refused: US lock-out band
      EXPECT_NE(std::find(heard.begin(), heard.end(), driver), heard.end())
          << "driver " << driver << ", receiver " << (heard.empty() ? -1.0 : heard.front());
      // And near the request: a converter left in the wrong state puts the
      // receiver hundreds of megahertz away.
      EXPECT_LT(std::fabs(driver - second), 50e3);
      ++checked;
    }
  }
  EXPECT_GT(checked, 10);
}

INSTANTIATE_TEST_SUITE_P(
    EveryModel, TuningAgreement,
    ::testing::Values(AgreementCase{266, false, false}, AgreementCase{266, true, false},
                      AgreementCase{306, false, false}, AgreementCase{306, true, false},
                      AgreementCase{512, false, false}, AgreementCase{522, false, false},
                      AgreementCase{522, true, false}, AgreementCase{311, false, false},
                      AgreementCase{527, false, false}, AgreementCase{532, true, false},
                      AgreementCase{562, false, false}, AgreementCase{582, false, false},
                      AgreementCase{768, false, false}, AgreementCase{562, false, true}),
    [](const auto& info) {
      return std::to_string(info.param.model) + (info.param.us ? "_us" : "") + (info.param.serial ? "_com2" : "");
    });


// The held-open session on every model and both links: after its first
// tuning the band registers are no longer read back, and every tuning must
// still be where the driver says.
class HeldOpenTuningAgreement : public ::testing::TestWithParam<AgreementCase> {};

TEST_P(HeldOpenTuningAgreement, SessionIsTunedWhereTheDriverSaysItIs) {
  const AgreementCase& c = GetParam();
  sim::SimOptions o = OptionsOf(c);
  o.keepLog = true;  // read back for the band-register reads
  sim::Rig rig(o);
  platform::ScopedCurrent current(rig.machine());
  console::NullSink sink;
  session::Session s(&sink);
  ASSERT_EQ(s.Open(c.serial ? 2 : o.cardBase), session::Status::kOk);
  // The session's own driver record (its driver state is in force only
  // around its calls).
  const auto tunedHz = [&s] {
    double hz = -1;
    s.InForce([&] {
      if (const Receiver* p = RecordOf(s.Handle())) hz = p->tunedFrequencyHz;
    });
    return hz;
  };
  ASSERT_GE(tunedHz(), 0);
  const double lo = static_cast<double>(s.MinHz());
  const double hi = static_cast<double>(s.MaxHz());
  int checked = 0;
  size_t readBacks = 0;
  for (int16_t mode = 0; mode < session::kModeCount; ++mode) {
    if (!s.HasMode(mode)) continue;
    ASSERT_EQ(s.SetMode(mode), session::Status::kOk);
    for (double f : SweepFrequencies(lo, hi, c.serial ? 40 : 150)) {
      const size_t from = rig.log().Lines().size();
      const session::Status status = s.SetFrequency(static_cast<uint64_t>(f));
      rig.machine().Step(2000000);
      for (size_t i = from; i < rig.log().Lines().size(); ++i) {
        readBacks += rig.log().Lines()[i].find(" > f3") != std::string::npos;
      }
      if (status != session::Status::kOk) continue;  // refused: US lock-out band
      SCOPED_TRACE(::testing::Message() << "mode " << mode << " at " << f << " Hz");
      const std::vector<double> tuned = rig.controller()->TunedHz();
      ASSERT_FALSE(tuned.empty());
      const double driver = tunedHz();
      EXPECT_NE(std::find(tuned.begin(), tuned.end(), driver), tuned.end())
          << "driver " << driver << ", receiver " << tuned.front();
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
  // Once at the first tuning; a divider byte of 0xF3 looks the same in the log.
  EXPECT_LT(readBacks * 20, static_cast<size_t>(checked)) << readBacks << " read-backs in " << checked << " tunings";
}

INSTANTIATE_TEST_SUITE_P(EveryModelBothLinks, HeldOpenTuningAgreement,
                         ::testing::ValuesIn([] {
                           std::vector<AgreementCase> cases;
                           for (uint16_t m : {256, 266, 306, 311, 512, 522, 527, 532, 562, 582, 768}) {
                             for (bool serial : {false, true}) cases.push_back({m, false, serial});
                           }
                           for (uint16_t m : {266, 306, 522, 532}) cases.push_back({m, true, true});
                           return cases;
                         }()),
                         [](const auto& info) {
                           return std::to_string(info.param.model) + (info.param.us ? "_us" : "") +
                                  (info.param.serial ? "_com2" : "_card");
                         });

}  // namespace
}  // namespace tess
