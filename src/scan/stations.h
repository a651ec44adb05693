// Finding stations in a sweep: the noise floor is the median of the levels
// read (a band is mostly empty, so the median is the level between
// stations); a station is a run of adjacent steps at least `margin` above the
// floor. Its frequency is the middle of the run's strongest steps, its level
// theirs, and its width the run's number of steps times the step (each step
// stands for the band from half a step below it to half a step above).
// Refused steps belong to no station and break a run.
//
// On a channel raster a station is reported on its channel: the channel
// nearest the middle of its strongest steps (here those within
// kPeakTolerance of its peak, since the meter wanders by a level or so) (of two equally near, the lower:
// the receiver's synthesizer lands at or a little below the frequency asked,
// so a run of steps reaches further above a station than below it), as long
// as that channel lies within half a step of those steps; otherwise at the
// middle of those steps, as without a raster.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "scan/raster.h"

namespace tess::scan {

inline constexpr int kDefaultMargin = 10;
// On a raster, the steps this close to a station's peak level count among
// its strongest.
inline constexpr int kPeakTolerance = 2;

struct Station {
  uint64_t hz = 0;
  int16_t level = 0;
  uint64_t widthHz = 0;
  friend bool operator==(const Station&, const Station&) = default;
};

struct Stations {
  int noiseFloor = -1;  // -1: no step was read
  std::vector<Station> found;
};

// The median of the levels read (the lower middle one of an even count);
// -1 when every step was refused.
int NoiseFloor(std::span<const int16_t> levels);

// levels[i] is the level at startHz + i * stepHz (kNoLevel: refused).
Stations FindStations(uint64_t startHz, uint64_t stepHz, std::span<const int16_t> levels, int margin);
// The same with each station put on a channel of `raster`, or, when it is
// empty, of the band's own raster where the station lies (BandRaster for
// `mode`).
Stations FindStationsOnRaster(uint64_t startHz, uint64_t stepHz, std::span<const int16_t> levels, int margin,
                              int16_t mode, const Raster& raster);

}  // namespace tess::scan
