// The station finder.
#include "scan/stations.h"

#include <algorithm>

#include "scan/sweep.h"

namespace tess::scan {

int NoiseFloor(std::span<const int16_t> levels) {
  std::vector<int16_t> read;
  read.reserve(levels.size());
  for (int16_t l : levels) {
    if (l != kNoLevel) read.push_back(l);
  }
  if (read.empty()) return -1;
  auto middle = read.begin() + static_cast<std::ptrdiff_t>((read.size() - 1) / 2);
  std::nth_element(read.begin(), middle, read.end());
  return *middle;
}

namespace {

// Puts a station whose strongest steps are peakFirst..peakLast on a channel.
uint64_t ChannelOf(uint64_t startHz, uint64_t stepHz, size_t peakFirst, size_t peakLast, int16_t mode,
                   const Raster& fixed) {
  // In half hertz: the middle of the strongest steps, and their reach.
  const uint64_t middle2 = 2 * startHz + (peakFirst + peakLast) * stepHz;
  const uint64_t first2 = 2 * (startHz + peakFirst * stepHz);
  const uint64_t low2 = first2 > stepHz ? first2 - stepHz : 0;
  const uint64_t high2 = 2 * (startHz + peakLast * stepHz) + stepHz;
  const Raster raster = fixed.empty() ? BandRaster(middle2 / 2, mode) : fixed;
  if (!raster.empty()) {
    const uint64_t channel = SnapHalfHzToRaster(middle2, raster);
    if (2 * channel >= low2 && 2 * channel <= high2) return channel;
  }
  // No channel to put it on: the middle of the strongest steps, as without a raster.
  return middle2 / 2;
}

Stations Find(uint64_t startHz, uint64_t stepHz, std::span<const int16_t> levels, int margin, bool onRaster,
              int16_t mode, const Raster& raster) {
  Stations out;
  out.noiseFloor = NoiseFloor(levels);
  if (out.noiseFloor < 0) return out;
  const int threshold = out.noiseFloor + std::max(margin, 1);
  const size_t n = levels.size();
  size_t i = 0;
  while (i < n) {
    if (levels[i] == kNoLevel || levels[i] < threshold) {
      ++i;
      continue;
    }
    // A run [first, last] of steps above the threshold.
    const size_t first = i;
    while (i + 1 < n && levels[i + 1] != kNoLevel && levels[i + 1] >= threshold) ++i;
    const size_t last = i;
    ++i;
    // Its strongest steps: the first and the last step at the peak level.
    int16_t peak = levels[first];
    size_t peakFirst = first;
    size_t peakLast = first;
    for (size_t k = first; k <= last; ++k) {
      if (levels[k] > peak) {
        peak = levels[k];
        peakFirst = peakLast = k;
      } else if (levels[k] == peak) {
        peakLast = k;
      }
    }
    Station s;
    // The middle of the strongest steps; between two steps for an even count.
    if (onRaster) {
      // The meter wanders by a level or so: on a raster, the strongest steps
      // are those within kPeakTolerance of the peak.
      size_t nearFirst = last, nearLast = first;
      for (size_t k = first; k <= last; ++k) {
        if (levels[k] + kPeakTolerance < peak) continue;
        nearFirst = std::min(nearFirst, k);
        nearLast = std::max(nearLast, k);
      }
      s.hz = ChannelOf(startHz, stepHz, nearFirst, nearLast, mode, raster);
    } else {
      s.hz = startHz + (peakFirst + peakLast) * stepHz / 2;
    }
    s.level = peak;
    s.widthHz = (last - first + 1) * stepHz;
    out.found.push_back(s);
  }
  return out;
}

}  // namespace

Stations FindStations(uint64_t startHz, uint64_t stepHz, std::span<const int16_t> levels, int margin) {
  return Find(startHz, stepHz, levels, margin, false, 0, {});
}

Stations FindStationsOnRaster(uint64_t startHz, uint64_t stepHz, std::span<const int16_t> levels, int margin,
                              int16_t mode, const Raster& raster) {
  return Find(startHz, stepHz, levels, margin, true, mode, raster);
}

}  // namespace tess::scan
