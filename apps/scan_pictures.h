// tessctl-scan's pictures, drawn with PLplot: the spectrum of one sweep (or
// the peak hold of several) with the stations found marked and labelled, and
// the waterfall of repeated sweeps.
#pragma once

#include <string>
#include <vector>

#include "scan/stations.h"
#include "scan/sweep.h"

namespace tess::scanapp {

struct Spectrum {
  scan::Plan plan;
  std::vector<int16_t> levels;  // scan::kNoLevel: refused, not drawn
  std::vector<scan::Station> stations;
  int noiseFloor = -1;
  int threshold = -1;  // the level a station reaches; -1: not drawn
  std::string title;
};

// PNG or SVG by the file name's ending (.png, .svg). False with *error when
// the file cannot be made.
bool DrawSpectrum(const std::string& path, const Spectrum& spectrum, std::string* error);

struct Waterfall {
  scan::Plan plan;
  std::vector<scan::SweepLevels> sweeps;  // oldest first; drawn top to bottom
  std::string title;
};

// PNG.
bool DrawWaterfall(const std::string& path, const Waterfall& waterfall, std::string* error);

}  // namespace tess::scanapp
