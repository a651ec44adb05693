// The model record's self-check: the traits every model code range gets,
// held at the codes at and around each range edge, and a sweep over all
// codes that finds no edge the table leaves out.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "record/model_traits.h"

namespace tess {
namespace {

std::string Describe(const ModelTraits& t) {
  std::ostringstream s;
  s << "series " << (t.series == Series::kFirst ? 1 : 2) << ", wide " << t.wideRange << ", third "
    << t.thirdLine << ", cwByIfShift " << t.cwByIfShift << ", ifRow " << int{t.ifOffsetRow} << ", framed "
    << t.mainSynthFramed << ", retunePowerUp " << t.retuneAfterPowerUp << ", bandRow " << int{t.bandBitsRow}
    << ", presel " << t.preselectors << ", serialSense " << t.serialSensesDataLine << ", blockIfShift "
    << t.blockWordMayBeIfShift << ", lockTest " << t.referenceLockTest << ", userGain " << t.userGainControls
    << ", bfo " << static_cast<int>(t.bfo) << ", meter " << static_cast<int>(t.meter) << ", converter "
    << static_cast<int>(t.converter);
  return s.str();
}

// One record per range, written out field by field.
constexpr ModelTraits kPlain{};  // code 0 and its neighbours: everything off
constexpr ModelTraits k256{.meter = MeterKind::kFirstSeries};
constexpr ModelTraits kEarly{.referenceLockTest = true};  // 257 to 266
constexpr ModelTraits kNarrow{.blockWordMayBeIfShift = true, .referenceLockTest = true};  // 267 to 305
constexpr ModelTraits k306{.wideRange = true, .cwByIfShift = true, .mainSynthFramed = true,
                           .retuneAfterPowerUp = true, .blockWordMayBeIfShift = true,
                           .referenceLockTest = true, .bfo = BfoKind::kSynthOnMainLines};
constexpr ModelTraits kSecondLow{.series = Series::kSecond, .wideRange = true, .cwByIfShift = true,
                                 .ifOffsetRow = 2, .serialSensesDataLine = true,
                                 .blockWordMayBeIfShift = true, .referenceLockTest = true,
                                 .bfo = BfoKind::kSynthSecondSeries, .meter = MeterKind::kSecondSeries};
constexpr ModelTraits k512{.wideRange = true, .thirdLine = true, .bandBitsRow = 1, .preselectors = true,
                           .blockWordMayBeIfShift = true, .referenceLockTest = true,
                           .bfo = BfoKind::kVaractor512, .meter = MeterKind::kThirdSeries};
constexpr ModelTraits kThirdFirst{.wideRange = true, .thirdLine = true, .bandBitsRow = 1, .preselectors = true,
                                  .blockWordMayBeIfShift = true, .referenceLockTest = true,
                                  .meter = MeterKind::kThirdSeries};  // 513 to 521
constexpr ModelTraits k522{.wideRange = true, .thirdLine = true, .cwByIfShift = true, .mainSynthFramed = true,
                           .retuneAfterPowerUp = true, .bandBitsRow = 1, .preselectors = true,
                           .blockWordMayBeIfShift = true, .referenceLockTest = true,
                           .bfo = BfoKind::kSynthOnMainLines, .meter = MeterKind::kThirdSeries};
constexpr ModelTraits kThirdSecond{.series = Series::kSecond, .wideRange = true, .thirdLine = true,
                                   .ifOffsetRow = 2, .mainSynthFramed = true, .retuneAfterPowerUp = true,
                                   .bandBitsRow = 1, .serialSensesDataLine = true,
                                   .blockWordMayBeIfShift = true, .referenceLockTest = true,
                                   .bfo = BfoKind::kSynthSecondSeries,
                                   .meter = MeterKind::kSecondSeries};  // 523 to 526
constexpr ModelTraits k527{.series = Series::kSecond, .wideRange = true, .thirdLine = true, .ifOffsetRow = 1,
                           .mainSynthFramed = true, .retuneAfterPowerUp = true, .bandBitsRow = 1,
                           .serialSensesDataLine = true, .blockWordMayBeIfShift = true,
                           .referenceLockTest = true, .bfo = BfoKind::kSynthSecondSeries,
                           .meter = MeterKind::kSecondSeries};
constexpr ModelTraits kThirdGain{.series = Series::kSecond, .wideRange = true, .thirdLine = true,
                                 .ifOffsetRow = 1, .mainSynthFramed = true, .retuneAfterPowerUp = true,
                                 .bandBitsRow = 1, .serialSensesDataLine = true,
                                 .blockWordMayBeIfShift = true, .referenceLockTest = true,
                                 .userGainControls = true, .bfo = BfoKind::kSynthSecondSeries,
                                 .meter = MeterKind::kSecondSeries};  // 528 to 767
constexpr ModelTraits k562{.series = Series::kSecond, .wideRange = true, .thirdLine = true, .ifOffsetRow = 1,
                           .mainSynthFramed = true, .retuneAfterPowerUp = true, .bandBitsRow = 1,
                           .serialSensesDataLine = true, .blockWordMayBeIfShift = true,
                           .referenceLockTest = true, .userGainControls = true,
                           .bfo = BfoKind::kSynthSecondSeries, .meter = MeterKind::kSecondSeries,
                           .converter = Converter::kTo2600MHz};
constexpr ModelTraits k582{.series = Series::kSecond, .wideRange = true, .thirdLine = true, .ifOffsetRow = 1,
                           .mainSynthFramed = true, .retuneAfterPowerUp = true, .bandBitsRow = 1,
                           .serialSensesDataLine = true, .blockWordMayBeIfShift = true,
                           .referenceLockTest = true, .userGainControls = true,
                           .bfo = BfoKind::kSynthSecondSeries, .meter = MeterKind::kSecondSeries,
                           .converter = Converter::kTo4000MHz};
constexpr ModelTraits kSecondHigh{.series = Series::kSecond, .wideRange = true, .cwByIfShift = true,
                                  .ifOffsetRow = 1, .mainSynthFramed = true, .retuneAfterPowerUp = true,
                                  .bandBitsRow = 1, .serialSensesDataLine = true,
                                  .blockWordMayBeIfShift = true, .referenceLockTest = true,
                                  .userGainControls = true, .bfo = BfoKind::kSynthSecondSeries,
                                  .meter = MeterKind::kSecondSeries};  // 768 and up

struct Row {
  uint16_t code;
  ModelTraits traits;
};

constexpr Row kRows[] = {
    {0, kPlain},         {1, kPlain},          {255, kPlain},        {256, k256},
    {257, kEarly},       {265, kEarly},        {266, kEarly},        {267, kNarrow},
    {305, kNarrow},      {306, k306},          {307, kSecondLow},    {308, kSecondLow},
    {511, kSecondLow},   {512, k512},          {513, kThirdFirst},   {521, kThirdFirst},
    {522, k522},         {523, kThirdSecond},  {526, kThirdSecond},  {527, k527},
    {528, kThirdGain},   {561, kThirdGain},    {562, k562},          {563, kThirdGain},
    {581, kThirdGain},   {582, k582},          {583, kThirdGain},    {767, kThirdGain},
    {768, kSecondHigh},  {769, kSecondHigh},   {65534, kSecondHigh}, {65535, kSecondHigh},
};

TEST(ModelTraits, EachRangeEdgeGetsItsRecord) {
  for (const Row& row : kRows) {
    EXPECT_EQ(Describe(ModelTraitsOf(row.code)), Describe(row.traits)) << "code " << row.code;
    EXPECT_TRUE(ModelTraitsOf(row.code) == row.traits) << "code " << row.code;
  }
}

// Between two neighbouring codes the record only changes where the table
// holds both sides of the edge, so no range edge goes unchecked.
TEST(ModelTraits, TheTableHoldsEveryEdge) {
  std::set<uint32_t> held;
  for (const Row& row : kRows) held.insert(row.code);
  for (uint32_t code = 0; code < 0xFFFF; ++code) {
    if (ModelTraitsOf(static_cast<uint16_t>(code)) == ModelTraitsOf(static_cast<uint16_t>(code + 1))) continue;
    EXPECT_TRUE(held.count(code) != 0 && held.count(code + 1) != 0)
        << "the record changes between " << code << " and " << code + 1;
  }
}

// A zero-filled receiver record holds model code 0; its traits must agree.
TEST(ModelTraits, TheZeroRecordIsCodeZero) { EXPECT_TRUE(ModelTraitsOf(0) == ModelTraits{}); }

}  // namespace
}  // namespace tess
