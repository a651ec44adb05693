// Channel rasters and the band table.
#include "scan/raster.h"

namespace tess::scan {
namespace {

constexpr uint8_t Bit(int mode) { return static_cast<uint8_t>(1u << static_cast<unsigned>(mode)); }
// The program's mode numbers: CW 0, AM 1, FMN 2, FMW 3, LSB 4, USB 5, FMM 6, FM6 7.
constexpr uint8_t kAm = Bit(1);
constexpr uint8_t kFmw = Bit(3);
constexpr uint8_t kNarrowFm = Bit(2) | Bit(6) | Bit(7);

struct BandEntry {
  uint64_t lowHz;
  uint64_t highHz;
  uint8_t modes;
  uint64_t spacingHz;
};

constexpr BandEntry kBands[] = {
    {148'500, 283'500, kAm, 9'000},
    {522'000, 1'710'000, kAm, 9'000},
    {2'300'000, 26'100'000, kAm, 5'000},
    {87'500'000, 108'000'000, kFmw, 100'000},
    {108'000'000, 137'000'000, kAm, 25'000},
    {144'000'000, 148'000'000, kNarrowFm, 12'500},
    {156'000'000, 162'025'000, kNarrowFm, 25'000},
    {430'000'000, 440'000'000, kNarrowFm, 12'500},
    {446'000'000, 446'200'000, kNarrowFm, 6'250},
};

}  // namespace

Raster RasterOfHz(uint64_t hz) {
  if (hz >= 8330 && hz <= 8334) return Raster{25'000, 3};
  return Raster{hz, 1};
}

uint64_t SnapHalfHzToRaster(uint64_t halfHz, const Raster& raster) {
  if (raster.empty() || raster.den == 0) return halfHz / 2;
  // Channel k is at k * num / den Hz, i.e. 2 * k * num / den half hertz.
  // The nearest k, ties to the lower: ceil(x - 1/2) with x = halfHz * den / (2 * num).
  const uint64_t twoNum = 2 * raster.num;
  const uint64_t scaled = halfHz * raster.den;
  const uint64_t k = scaled < raster.num ? 0 : (scaled - raster.num + twoNum - 1) / twoNum;
  // The channel in whole Hz, rounded to the nearest.
  return (2 * k * raster.num + raster.den) / (2 * raster.den);
}

uint64_t SnapToRaster(uint64_t hz, const Raster& raster) { return SnapHalfHzToRaster(2 * hz, raster); }

Raster BandRaster(uint64_t hz, int16_t mode) {
  if (mode < 0 || mode > 7) return {};
  for (const BandEntry& b : kBands) {
    if (hz >= b.lowHz && hz <= b.highHz && (b.modes & Bit(mode)) != 0) return Raster{b.spacingHz, 1};
  }
  return {};
}

Raster TuningRaster(uint64_t hz, int16_t mode) {
  const Raster band = BandRaster(hz, mode);
  if (!band.empty() || mode < 0 || mode > 7) return band;
  if ((Bit(mode) & kAm) != 0) return Raster{5'000, 1};
  if ((Bit(mode) & kNarrowFm) != 0) return Raster{12'500, 1};
  if ((Bit(mode) & kFmw) != 0) return Raster{100'000, 1};
  return {};
}

}  // namespace tess::scan
