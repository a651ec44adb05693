// The spectrum and waterfall pictures, drawn with PLplot through its cairo
// drivers (PNG and SVG). PLplot has no way to measure a string, so label
// widths are estimated from the character height; the estimate errs on the
// wide side so that a label kept inside the frame by it really is inside.
#include "scan_pictures.h"

#include <plplot.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "scan/csv.h"
#include "scan/units.h"

#if defined(__SANITIZE_ADDRESS__)
// The font configuration library under the cairo drivers keeps its caches
// for the life of the process, by design; LeakSanitizer is told they are not
// this program's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace tess::scanapp {
namespace {

// Colour map 0 entries.
enum Colour : PLINT {
  kBackground = 0,
  kInk = 1,
  kGrid = 2,
  kFill = 3,
  kLine = 4,
  kStation = 5,
  kFloor = 6,
  kThreshold = 7,
};

// Characters are drawn at this fraction of PLplot's default height.
constexpr PLFLT kCharScale = 0.85;
// Average advance of a character in the sans font, in character heights.
constexpr double kCharWidth = 0.85;

// The unit the frequency axis counts in, chosen by the highest frequency.
struct AxisUnit {
  double hz;
  const char* name;
};
AxisUnit UnitFor(uint64_t hz) {
  if (hz >= 1000000000) return {1e9, "GHz"};
  if (hz >= 1000000) return {1e6, "MHz"};
  if (hz >= 1000) return {1e3, "kHz"};
  return {1, "Hz"};
}

// A file PLplot can write: checked here, because PLplot ends the whole
// process when it cannot open its output file.
bool CanCreate(const std::string& path, std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  std::fclose(f);
  return true;
}

bool IsSvg(const std::string& path) {
  if (path.size() < 4) return false;
  std::string end = path.substr(path.size() - 4);
  for (char& c : end) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return end == ".svg";
}

// One PLplot stream for one picture.
class Picture {
 public:
  Picture(const std::string& path, bool svg, PLINT width, PLINT height) {
    plmkstrm(&stream_);
    plsdev(svg ? "svgcairo" : "pngcairo");
    plsfnam(path.c_str());
    plspage(0, 0, width, height, 0, 0);
    // The cairo drivers draw text with the system's sans font, smoothed.
    plsetopt("drvopt", "text_anti_aliasing=2,graphics_anti_aliasing=2");
    plscolbg(255, 255, 255);
    plscol0(kInk, 30, 30, 30);
    plscol0(kGrid, 222, 222, 222);
    plscol0(kFill, 156, 195, 230);
    plscol0(kLine, 31, 95, 153);
    plscol0(kStation, 200, 40, 40);
    plscol0(kFloor, 120, 120, 120);
    plscol0(kThreshold, 230, 140, 20);
    plinit();
    pladv(0);
    plschr(0, kCharScale);
  }
  ~Picture() { plend1(); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  // Millimetres per world unit in x and y of the current viewport and window.
  static void Scale(double* mmPerX, double* mmPerY) {
    PLFLT sx0, sx1, sy0, sy1, vx0, vx1, vy0, vy1, wx0, wx1, wy0, wy1;
    plgspa(&sx0, &sx1, &sy0, &sy1);
    plgvpd(&vx0, &vx1, &vy0, &vy1);
    plgvpw(&wx0, &wx1, &wy0, &wy1);
    *mmPerX = (vx1 - vx0) * (sx1 - sx0) / std::fabs(wx1 - wx0);
    *mmPerY = (vy1 - vy0) * (sy1 - sy0) / std::fabs(wy1 - wy0);
  }
  // The height of a character in millimetres.
  static double CharMm() {
    PLFLT def, ht;
    plgchr(&def, &ht);
    return ht;
  }

 private:
  PLINT stream_ = 0;
};

// A station label: two lines ("101.5 MHz" over "90") centred on cx with its
// baseline of the lower line at y; world coordinates.
struct Label {
  std::string top, bottom;
  double cx = 0, y = 0, halfWidth = 0, height = 0;
};

std::string LevelText(int level) { return "level " + std::to_string(level); }

}  // namespace

bool DrawSpectrum(const std::string& path, const Spectrum& s, std::string* error) {
  if (!CanCreate(path, error)) return false;
  const uint64_t count = s.levels.size();
  const uint64_t lastHz = count == 0 ? s.plan.startHz : scan::StepHz(s.plan, count - 1);
  const AxisUnit unit = UnitFor(std::max(lastHz, s.plan.stopHz));
  const double half = static_cast<double>(s.plan.stepHz) / 2 / unit.hz;
  auto X = [&](uint64_t hz) { return static_cast<double>(hz) / unit.hz; };
  double xmin = X(s.plan.startHz) - half;
  double xmax = X(std::max(lastHz, s.plan.startHz)) + half;
  const double ymax = 135;

  Picture picture(path, IsSvg(path), 1000, 460);
  plvpor(0.08, 0.975, 0.13, 0.90);
  plwind(xmin, xmax, 0, ymax);

  // Grid, then the spectrum, then the frame and its numbers over them.
  plcol0(kGrid);
  plbox("g", 0, 0, "g", 20, 0);

  // Each run of read steps is one filled outline, a flat top per step; a
  // refused step is a gap.
  for (uint64_t i = 0; i < count;) {
    if (s.levels[i] == scan::kNoLevel) {
      ++i;
      continue;
    }
    uint64_t end = i;
    while (end < count && s.levels[end] != scan::kNoLevel) ++end;
    std::vector<PLFLT> x, y;
    x.push_back(X(scan::StepHz(s.plan, i)) - half);
    y.push_back(0);
    for (uint64_t k = i; k < end; ++k) {
      const double c = X(scan::StepHz(s.plan, k));
      x.push_back(std::max(c - half, xmin));
      y.push_back(s.levels[k]);
      x.push_back(std::min(c + half, xmax));
      y.push_back(s.levels[k]);
    }
    x.push_back(X(scan::StepHz(s.plan, end - 1)) + half);
    y.push_back(0);
    plcol0(kFill);
    plfill(static_cast<PLINT>(x.size()), x.data(), y.data());
    plcol0(kLine);
    plwidth(1.2);
    plline(static_cast<PLINT>(x.size()) - 2, x.data() + 1, y.data() + 1);
    plwidth(1);
    i = end;
  }

  double mmPerX = 1, mmPerY = 1;
  Picture::Scale(&mmPerX, &mmPerY);
  const double charMm = Picture::CharMm();
  const double charX = charMm / mmPerX;  // one character height, in world x
  const double charY = charMm / mmPerY;

  auto highest_between = [&](double x0, double x1) {
    int top = 0;
    for (uint64_t k = 0; k < count; ++k) {
      const double c = X(scan::StepHz(s.plan, k));
      if (c + half >= x0 && c - half <= x1) top = std::max<int>(top, s.levels[k]);
    }
    return top;
  };
  // The noise floor and the threshold a station must reach, each labelled at
  // the end of its line where no signal rises through the label (the
  // preferred end when both are clear or both are not).
  auto level_line = [&](int level, Colour colour, const std::string& text, bool preferRight) {
    if (level < 0) return;
    PLFLT lx[2] = {xmin, xmax}, ly[2] = {static_cast<PLFLT>(level), static_cast<PLFLT>(level)};
    plcol0(colour);
    pllsty(2);
    plline(2, lx, ly);
    pllsty(1);
    plschr(0, kCharScale * 0.8);
    const double pad = charX * 0.6;
    const double width = (static_cast<double>(text.size()) * kCharWidth * 0.8 + 1) * charX;
    const bool leftClear = highest_between(xmin, xmin + pad + width) <= level;
    const bool rightClear = highest_between(xmax - pad - width, xmax) <= level;
    const bool right = leftClear != rightClear ? rightClear : preferRight;
    plptex(right ? xmax - pad : xmin + pad, level + charY * 0.75, 1, 0, right ? 1.0 : 0.0, text.c_str());
    plschr(0, kCharScale);
  };
  level_line(s.noiseFloor, kFloor, "noise floor " + std::to_string(s.noiseFloor), false);
  if (!s.stations.empty() || s.threshold >= 0) {
    level_line(s.threshold, kThreshold, "threshold " + std::to_string(s.threshold), true);
  }

  // Stations: a marker on each peak and a label above it, kept inside the
  // frame and clear of the other labels and of the spectrum under it.
  std::vector<Label> placed;
  for (const scan::Station& st : s.stations) {
    const double px = X(st.hz);
    Label label;
    label.top = scan::FormatFrequency(st.hz);
    label.bottom = LevelText(st.level);
    const size_t chars = std::max(label.top.size(), label.bottom.size());
    label.halfWidth = (static_cast<double>(chars) * kCharWidth + 0.6) * charX / 2;
    label.height = 2.5 * charY;
    label.cx = std::clamp(px, xmin + label.halfWidth + charX * 0.3, xmax - label.halfWidth - charX * 0.3);
    const double gap = charY * 1.3;
    double y = std::max<double>(st.level, highest_between(label.cx - label.halfWidth, label.cx + label.halfWidth)) + gap;
    // Above any label it would overlap.
    bool moved = true;
    while (moved) {
      moved = false;
      for (const Label& other : placed) {
        const bool xOverlap = std::fabs(other.cx - label.cx) < other.halfWidth + label.halfWidth;
        const bool yOverlap = y < other.y + other.height && other.y < y + label.height;
        if (xOverlap && yOverlap) {
          y = other.y + other.height + charY * 0.3;
          moved = true;
        }
      }
    }
    // Never past the top of the frame.
    label.y = std::min(y, ymax - label.height - charY * 0.2);
    placed.push_back(label);

    const double mw = charX * 0.45, mh = charY * 0.7;
    // A label pushed aside or up by its neighbours points at its station.
    const double natural = std::max<double>(st.level, highest_between(label.cx - label.halfWidth, label.cx + label.halfWidth)) + gap;
    if (label.y > natural + charY * 0.5 || std::fabs(label.cx - px) > label.halfWidth * 0.6) {
      PLFLT lx[2] = {label.cx, px}, ly[2] = {label.y - charY * 0.25, st.level + mh};
      plcol0(kFloor);
      plwidth(0.6);
      plline(2, lx, ly);
      plwidth(1);
    }
    plcol0(kStation);
    PLFLT tx[3] = {px - mw, px + mw, px}, ty[3] = {st.level + mh, st.level + mh, static_cast<PLFLT>(st.level)};
    plfill(3, tx, ty);
    plptex(label.cx, label.y + 1.25 * charY, 1, 0, 0.5, label.top.c_str());
    plptex(label.cx, label.y, 1, 0, 0.5, label.bottom.c_str());
  }

  plcol0(kInk);
  plbox("bcnst", 0, 0, "bcnstv", 20, 2);
  plmtex("b", 2.8, 0.5, 0.5, (std::string("frequency, ") + unit.name).c_str());
  plmtex("l", 4.4, 0.5, 0.5, "signal level (0 to 120)");
  plschr(0, kCharScale * 1.15);
  plmtex("t", 1.6, 0.5, 0.5, s.title.c_str());
  plschr(0, kCharScale);
  if (s.stations.empty()) {
    plcol0(kFloor);
    plmtex("t", -1.8, 0.99, 1.0, "no stations above the threshold");
  }
  return true;
}

bool DrawWaterfall(const std::string& path, const Waterfall& w, std::string* error) {
  if (!CanCreate(path, error)) return false;
  const uint64_t count = scan::StepCount(w.plan);
  const uint64_t lastHz = scan::StepHz(w.plan, count - 1);
  const AxisUnit unit = UnitFor(std::max(lastHz, w.plan.stopHz));
  const double half = static_cast<double>(w.plan.stepHz) / 2 / unit.hz;
  const double xmin = static_cast<double>(w.plan.startHz) / unit.hz - half;
  const double xmax = static_cast<double>(lastHz) / unit.hz + half;
  const size_t rows = std::max<size_t>(w.sweeps.size(), 1);

  // Time down: the first sweep at the top. The axis counts time since the
  // first sweep began, in the unit that keeps its numbers short.
  double seconds = 0;
  if (!w.sweeps.empty()) seconds = static_cast<double>(w.sweeps.back().endUs - w.sweeps.front().startUs) / 1e6;
  const char* timeUnit = "s";
  double perUnit = 1;
  if (seconds >= 7200) {
    timeUnit = "h";
    perUnit = 3600;
  } else if (seconds >= 300) {
    timeUnit = "min";
    perUnit = 60;
  }
  const bool byTime = seconds > 0;
  const double ybottom = byTime ? seconds / perUnit : static_cast<double>(rows);

  Picture picture(path, false, 1000, 620);
  // Colour map 1 for the levels: dark blue for the noise, through cyan and
  // yellow, to red for the strongest.
  PLFLT pos[] = {0.0, 0.15, 0.4, 0.6, 0.8, 1.0};
  PLFLT r[] = {0.02, 0.05, 0.0, 0.45, 1.0, 0.85};
  PLFLT g[] = {0.02, 0.15, 0.65, 0.85, 0.85, 0.1};
  PLFLT b[] = {0.15, 0.55, 0.9, 0.35, 0.1, 0.1};
  plscmap1n(256);
  plscmap1l(1, 6, pos, r, g, b, nullptr);

  plvpor(0.075, 0.86, 0.11, 0.91);
  plwind(xmin, xmax, ybottom, 0);

  // Rows of levels; a refused step (kNoLevel) lies outside the plotted
  // range and stays background. More steps or sweeps than the picture has
  // pixels are merged into cells of several, each showing the strongest of
  // them, so a narrow station never vanishes between pixels. PLplot takes
  // the values as the corners of a grid and colours each cell by its lower
  // corner, so one more column and one more row (copies of the last) make
  // every cell whole, centred where its steps are.
  constexpr size_t kMaxColumns = 1600, kMaxRows = 1200;
  const size_t perColumn = (count + kMaxColumns - 1) / kMaxColumns;
  const size_t perRow = (rows + kMaxRows - 1) / kMaxRows;
  const size_t nx = (count + perColumn - 1) / perColumn;
  const size_t ny = (rows + perRow - 1) / perRow;
  std::vector<std::vector<PLFLT>> columns(nx + 1, std::vector<PLFLT>(ny + 1, -1));
  for (size_t j = 0; j < w.sweeps.size(); ++j) {
    const std::vector<int16_t>& levels = w.sweeps[j].levels;
    for (size_t i = 0; i < levels.size() && i < count; ++i) {
      PLFLT& cell = columns[i / perColumn][j / perRow];
      cell = std::max<PLFLT>(cell, levels[i]);
    }
  }
  for (auto& c : columns) c[ny] = c[ny - 1];
  columns[nx] = columns[nx - 1];
  // The merged cells span whole groups of steps; the last group may be short.
  const double cellWidth = static_cast<double>(perColumn * w.plan.stepHz) / unit.hz;
  const double cellHeight = (ybottom - 0) / static_cast<double>(rows) * static_cast<double>(perRow);
  std::vector<const PLFLT*> data;
  for (const auto& c : columns) data.push_back(c.data());
  plimagefr(data.data(), static_cast<PLINT>(nx + 1), static_cast<PLINT>(ny + 1), xmin,
            xmin + cellWidth * static_cast<double>(nx), 0, cellHeight * static_cast<double>(ny), 0, scan::kMaxLevel, 0,
            scan::kMaxLevel, nullptr, nullptr);

  plcol0(kInk);
  plbox("bcnst", 0, 0, "bcnstv", 0, 0);
  plmtex("b", 2.8, 0.5, 0.5, (std::string("frequency, ") + unit.name).c_str());
  const std::string yLabel = byTime ? std::string("time since ") +
                                          scan::FormatLocalDateTime(w.sweeps.front().startUs).substr(12) + ", " + timeUnit
                                    : std::string("sweep");
  plmtex("l", 4.6, 0.5, 0.5, yLabel.c_str());
  plschr(0, kCharScale * 1.15);
  const std::string title = w.title + ", " + std::to_string(w.sweeps.size()) + (w.sweeps.size() == 1 ? " sweep" : " sweeps");
  plmtex("t", 1.6, 0.5, 0.5, title.c_str());
  plschr(0, kCharScale);

  // The colour bar, right of the picture, labelled in levels.
  PLFLT barWidth = 0, barHeight = 0;
  const char* axisOpts[] = {"bcvtm"};
  PLFLT ticks[] = {20};
  PLINT subTicks[] = {2};
  PLINT nValues[] = {2};
  PLFLT range[] = {0, static_cast<PLFLT>(scan::kMaxLevel)};
  const PLFLT* values[] = {range};
  PLINT labelOpts[] = {PL_COLORBAR_LABEL_RIGHT};
  const char* labels[] = {"signal level"};
  plcolorbar(&barWidth, &barHeight, PL_COLORBAR_IMAGE | PL_COLORBAR_LABEL_RIGHT,
             PL_POSITION_RIGHT | PL_POSITION_OUTSIDE | PL_POSITION_VIEWPORT, 0.02, 0, 0.03, 1.0, kBackground, kInk, 1,
             0, 0, 0, 0, 1, labelOpts, labels, 1, axisOpts, ticks, subTicks, nValues, values);
  return true;
}

}  // namespace tess::scanapp
