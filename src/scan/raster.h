// Channel rasters: the frequencies a band's stations sit on (every 9 kHz on
// medium wave, every 100 kHz on FM broadcast, every 25 kHz or 8.33 kHz in
// the air band). A sweep sees a station as a run of steps; where the run's
// middle falls between two steps, or the steps do not lie on the channels,
// the raster says which channel the station is on.
//
// The channels of a raster are k * spacing from 0 Hz. 8.33 kHz is the air
// band's 25 kHz split in three, so a spacing is a fraction num / den Hz.
#pragma once

#include <cstdint>
#include <string_view>

namespace tess::scan {

struct Raster {
  uint64_t num = 0;  // 0: no raster
  uint64_t den = 1;
  bool empty() const { return num == 0; }
  // The spacing in whole Hz, rounded (8333 for the air band's 8.33 kHz).
  uint64_t SpacingHz() const { return den == 0 ? 0 : (2 * num + den) / (2 * den); }
  friend bool operator==(const Raster&, const Raster&) = default;
};

// A spacing in Hz as a raster; 8330..8334 Hz is the 8.33 kHz raster (25 kHz
// / 3); 0 is no raster.
Raster RasterOfHz(uint64_t hz);

// The channel nearest `hz`; of two equally near, the lower. `hz` itself
// when the raster is empty.
uint64_t SnapToRaster(uint64_t hz, const Raster& raster);
// The same for a frequency given in half hertz (2 * hz), as the middle of
// two steps is.
uint64_t SnapHalfHzToRaster(uint64_t halfHz, const Raster& raster);

// The usual channel raster where `hz` lies for a station heard in `mode`
// (the table below); empty where the band has none (telegraphy and
// sideband are never on channels).
//
//   148.5 - 283.5 kHz   AM              9 kHz    long-wave broadcast
//   522 - 1710 kHz      AM              9 kHz    medium-wave broadcast
//   2.3 - 26.1 MHz      AM              5 kHz    shortwave broadcast
//   87.5 - 108 MHz      FMW           100 kHz    FM broadcast
//   108 - 137 MHz       AM             25 kHz    air band
//   144 - 148 MHz       FMN, FMM, FM6  12.5 kHz  2 m amateur
//   156 - 162.025 MHz   FMN, FMM, FM6  25 kHz    marine VHF
//   430 - 440 MHz       FMN, FMM, FM6  12.5 kHz  70 cm amateur
//   446 - 446.2 MHz     FMN, FMM, FM6  6.25 kHz  PMR446
Raster BandRaster(uint64_t hz, int16_t mode);

// The channels a tuning control steps and snaps to at `hz` in `mode`: the
// band's raster, else by mode: AM 5 kHz, narrow FM 12.5 kHz, wide FM
// 100 kHz; telegraphy and sideband none (they are tuned freely).
Raster TuningRaster(uint64_t hz, int16_t mode);

}  // namespace tess::scan
