// The main synthesizers' divider search: worked pairs, the bounds that shape
// it, and properties over the whole range of first-oscillator frequencies.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "tuning/tuning.h"

namespace tess {
namespace {

struct DividerCase {
  const char* what;
  uint32_t targetHz;
  uint32_t referenceHz;
  uint16_t minR, maxR;
  uint16_t r;
  uint32_t n;
  int16_t err;
};

// The error of a pair computed exactly in integers, rounded half up.
int64_t ExactError(uint32_t targetHz, uint32_t referenceHz, uint16_t r, uint32_t n) {
  int64_t num = static_cast<int64_t>(referenceHz) * n;
  return (2 * num + r) / (2 * static_cast<int64_t>(r)) - targetHz;
}

class FindDividersTable : public ::testing::TestWithParam<DividerCase> {};

TEST_P(FindDividersTable, GivesThePairAndItsError) {
  const DividerCase& c = GetParam();
  uint16_t r = 0;
  uint32_t n = 0;
  int16_t err = FindDividers(c.targetHz, c.referenceHz, c.minR, c.maxR, &r, &n);
  EXPECT_EQ(r, c.r);
  EXPECT_EQ(n, c.n);
  EXPECT_EQ(err, c.err);
  EXPECT_EQ(err, ExactError(c.targetHz, c.referenceHz, r, n));
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, FindDividersTable,
    ::testing::Values(
        // 100.000050 MHz plus the first IF: backs off from 207973/4056 to
        // 22715/443 and doubles R to reach the 640 floor.
        DividerCase{"backoff_then_scale", 656325050, 12800000, 640, 2560, 886, 45430, 6},
        // The 25.6 MHz reference reaches 115344/4499 (R already above 1280).
        DividerCase{"convergent_above_minR", 656325050, 25600000, 1280, 5120, 4499, 115344, 0},
        // The expansion ends exactly at 26253/512: R = 2 x 512.
        DividerCase{"exact_expansion", 656325000, 12800000, 640, 2560, 1024, 52506, 0},
        // A whole multiple of the reference: the loop never runs.
        DividerCase{"multiple_of_reference", 614400000, 12800000, 640, 2560, 640, 30720, 0},
        DividerCase{"multiple_of_reference_25M6", 25600000u * 37u, 25600000, 1280, 5120, 1280, 47360, 0},
        // Next partial quotient 12800 is far beyond the bound: 8/1 with a
        // 1000 Hz error; the retry from 50 Hz lower finds 8/1 again.
        DividerCase{"retry_keeps_first_pair", 102401000, 12800000, 640, 2560, 640, 5120, -1000},
        // The worked second-series target (25.6 MHz, 700 MHz folded).
        DividerCase{"series2_example", 949125000, 25600000, 1280, 5120, 2048, 75930, 0},
        // A denominator exactly at maxR stays; one above it backs off.
        DividerCase{"denominator_equal_to_maxR_kept", 656325050, 12800000, 1, 443, 443, 22715, 6},
        DividerCase{"denominator_above_maxR_backs_off", 656325050, 12800000, 1, 442, 69, 3538, -412},
        // Errors of exactly 50 Hz end the search; 51 Hz go through the
        // retry, which lands on the same pair.
        DividerCase{"error_minus_50", 614400050, 12800000, 640, 2560, 640, 30720, -50},
        DividerCase{"error_plus_50", 614399950, 12800000, 640, 2560, 640, 30720, 50},
        DividerCase{"error_minus_51", 614400051, 12800000, 640, 2560, 640, 30720, -51},
        DividerCase{"error_plus_51", 614399949, 12800000, 640, 2560, 640, 30720, 51},
        // Bounds no synthesizer passes: q = 40000 below minR 50000. R is
        // summed in a 16-bit register, so 2 x 40000 wraps to 14464 and the
        // next sum, 54464, is the first to reach minR.
        DividerCase{"r_scaling_wraps_like_a_16_bit_register", 1, 40000, 50000, 65535, 54464, 1, 0},
        // q = 16384: its multiples modulo 2^16 are 16384, 32768, 49152, 0,
        // none reaching 50000; the scaling ends with the largest.
        DividerCase{"r_scaling_that_never_reaches_minR_ends", 1, 16384, 50000, 65535, 49152, 3, 0}),
    [](const ::testing::TestParamInfo<DividerCase>& info) { return std::string(info.param.what); });

// Over every first-oscillator frequency both main synthesizers use, the pair
// keeps the comparison frequency between 5 and 20 kHz, misses by less than
// one 5 kHz step, and the returned error is that of the pair.
TEST(FindDividers, PairsStayWithinTheLoopBoundsOverTheWholeRange) {
  for (uint32_t referenceHz : {12800000u, 25600000u}) {
    const uint16_t minR = static_cast<uint16_t>(referenceHz / 20000);
    const uint16_t maxR = static_cast<uint16_t>(referenceHz / 5000);
    uint32_t target = 50000000;
    uint32_t step = 9973;
    while (target < 2800000000u) {
      uint16_t r = 0;
      uint32_t n = 0;
      int16_t err = FindDividers(target, referenceHz, minR, maxR, &r, &n);
      ASSERT_GE(r, minR) << target;
      ASSERT_LE(r, maxR) << target;
      int64_t exact = ExactError(target, referenceHz, r, n);
      ASSERT_LT(std::llabs(exact), 5000) << target;
      ASSERT_EQ(err, exact) << target;
      target += step;
      step = step * 7 % 100003 + 1000;  // irregular strides, all residues met
    }
  }
}

TEST(FindDividers, ArbitraryBoundsNeverHangOrDivideByZero) {
  uint16_t r = 0;
  uint32_t n = 0;
  // Bounds the synthesizers never pass: tiny, huge and inverted.
  for (uint16_t minR : {uint16_t{1}, uint16_t{40000}, uint16_t{65535}})
    for (uint16_t maxR : {uint16_t{1}, uint16_t{2}, uint16_t{65535}})
      for (uint32_t target : {0u, 1u, 4294967295u, 656325050u}) {
        FindDividers(target, 12800000, minR, maxR, &r, &n);
        FindDividers(target, 1, minR, maxR, &r, &n);
      }
  SUCCEED();
}

}  // namespace
}  // namespace tess
