// The virtual band: scene file parsing and the meter byte for a level.
//
// This is the one place in the virtual receiver that uses the program's own
// signal readers: a real receiver's meter byte follows the antenna signal,
// and the program's calibration turns it back into a level; to make the
// virtual meter show a chosen level we search the byte that the model's
// calibration maps closest to it.
#include "sim/scene.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/files.h"
#include "signal/signal.h"
#include "sim/controller.h"
#include "sim/models.h"

namespace tess::sim {
namespace {

struct ModeName {
  const char* name;
  int mode;
};
constexpr ModeName kModeNames[] = {
    {"cw", kCw}, {"am", kAm}, {"fmn", kFmn}, {"fmw", kFmw},
    {"lsb", kLsb}, {"usb", kUsb}, {"fmm", kFmm}, {"fm6", kFm6},
};

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Splits a line at blanks and tabs.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// A decimal number made of digits only, within [lowest, highest].
bool ParseNumber(std::string_view text, uint64_t lowest, uint64_t highest, uint64_t* value) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  if (v < lowest || v > highest) return false;
  *value = v;
  return true;
}

bool ParseModes(std::string_view text, uint8_t* modes, std::string* what) {
  uint8_t set = 0;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string_view item = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (item.empty()) {
      *what = "empty mode in \"" + std::string(text) + "\"";
      return false;
    }
    std::string name = Lower(item);
    bool found = false;
    for (const ModeName& m : kModeNames) {
      if (name == m.name) {
        set = static_cast<uint8_t>(set | ModeBit(m.mode));
        found = true;
      }
    }
    if (!found) {
      *what = "unknown mode \"" + std::string(item) + "\" (cw, am, fmn, fmw, lsb, usb, fmm, fm6)";
      return false;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  *modes = set;
  return true;
}

uint8_t CommandOf(MeterReader reader, int16_t mode) {
  switch (reader) {
    case MeterReader::kFirstSeries: return SignalFirstSeriesCommand(mode);
    case MeterReader::kSeries2: return SignalSeries2Command(mode);
    case MeterReader::kByTable: return SignalByTableCommand(mode);
    case MeterReader::kThirdSeries: return SignalThirdSeriesCommand(mode);
  }
  return 0;
}

int16_t ValueOf(MeterReader reader, int16_t mode, double frequencyHz, uint8_t reply) {
  switch (reader) {
    case MeterReader::kFirstSeries: return SignalFirstSeriesValue(mode, reply);
    case MeterReader::kSeries2: return SignalSeries2Value(mode, frequencyHz, reply);
    case MeterReader::kByTable: return SignalByTableValue(mode, frequencyHz, reply);
    case MeterReader::kThirdSeries: return SignalThirdSeriesValue(mode, frequencyHz, reply);
  }
  return 0;
}

}  // namespace

bool ParseScene(std::string_view text, const std::string& name, Scene* scene, std::string* error) {
  Scene result;
  bool noiseSeen = false;
  int lineNumber = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNumber;
    auto fail = [&](const std::string& what) {
      *error = name + ":" + std::to_string(lineNumber) + ": " + what;
      return false;
    };
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    for (char c : line) {
      if (c != '\t' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)) {
        return fail("control character in line");
      }
    }
    std::vector<std::string_view> fields = Fields(line);
    if (fields.empty()) continue;

    if (Lower(fields[0]) == "noise") {
      if (fields.size() != 2) return fail("expected \"noise LEVEL\"");
      if (noiseSeen) return fail("noise level given twice");
      uint64_t level = 0;
      if (!ParseNumber(fields[1], 0, kMaxLevel, &level)) {
        return fail("noise level \"" + std::string(fields[1]) + "\" is not a whole number 0..120");
      }
      result.noise = static_cast<int>(level);
      noiseSeen = true;
      continue;
    }

    if (fields.size() < 3 || fields.size() > 4) {
      return fail("expected \"FREQUENCY_HZ BANDWIDTH_HZ LEVEL [MODES]\" or \"noise LEVEL\"");
    }
    Station station;
    station.line = lineNumber;
    uint64_t v = 0;
    if (!ParseNumber(fields[0], 1, UINT32_MAX, &v)) {
      return fail("frequency \"" + std::string(fields[0]) + "\" is not a whole number of Hz 1..4294967295");
    }
    station.frequencyHz = static_cast<uint32_t>(v);
    if (!ParseNumber(fields[1], 1, UINT32_MAX, &v)) {
      return fail("bandwidth \"" + std::string(fields[1]) + "\" is not a whole number of Hz 1..4294967295");
    }
    station.bandwidthHz = static_cast<uint32_t>(v);
    if (!ParseNumber(fields[2], 0, kMaxLevel, &v)) {
      return fail("level \"" + std::string(fields[2]) + "\" is not a whole number 0..120");
    }
    station.level = static_cast<int>(v);
    if (fields.size() == 4) {
      std::string what;
      if (!ParseModes(fields[3], &station.modes, &what)) return fail(what);
    }
    result.stations.push_back(station);
  }
  *scene = std::move(result);
  return true;
}

bool LoadScene(const std::string& path, Scene* scene, std::string* error) {
  std::string text;
  bool truncated = false;
  const files::Result r = files::ReadFile(path, kSceneReadLimit, files::Links::kFollow, &text, &truncated);
  if (!r.ok()) {
    *error = "scene " + path + " " + r.why;
    return false;
  }
  if (truncated) {
    *error = "scene " + path + " is larger than " + std::to_string(kSceneReadLimit >> 20) + " MiB";
    return false;
  }
  return ParseScene(text, path, scene, error);
}

int SceneLevel(const Scene& scene, double frequencyHz, uint8_t modes) {
  int level = scene.noise;
  for (const Station& s : scene.stations) {
    if ((s.modes & modes) == 0) continue;
    double half = s.bandwidthHz / 2.0;
    double f = s.frequencyHz;
    if (frequencyHz >= f - half && frequencyHz <= f + half && s.level > level) level = s.level;
  }
  return level;
}

uint8_t ModesOfDemodulator(uint8_t command) {
  switch (command) {
    case 0x5E: return static_cast<uint8_t>(ModeBit(kCw) | ModeBit(kLsb) | ModeBit(kUsb));
    case 0x5F: return ModeBit(kAm);
    case 0x60: return static_cast<uint8_t>(ModeBit(kFmn) | ModeBit(kFm6));
    case 0x61: return static_cast<uint8_t>(ModeBit(kFmw) | ModeBit(kFmm));
    default: return kAllModes;
  }
}

MeterReader MeterReaderFor(uint16_t model) {
  if (model == 256) return MeterReader::kFirstSeries;
  if (SeriesOfCode(model) == Series::kSecond) return MeterReader::kSeries2;
  if (model >= 512 && model <= 522) return MeterReader::kThirdSeries;
  return MeterReader::kByTable;
}

std::optional<uint8_t> SceneMeterReply(const Scene& scene, uint16_t model, uint8_t command,
                                       uint8_t modes, const std::vector<double>& frequenciesHz) {
  MeterReader reader = MeterReaderFor(model);
  auto narrowed = [&](uint8_t from) {
    uint8_t set = 0;
    for (int16_t m = 0; m < 8; ++m) {
      if ((from & ModeBit(m)) && CommandOf(reader, m) == command) set = static_cast<uint8_t>(set | ModeBit(m));
    }
    return set;
  };
  // The command the program sent tells the mode apart where the
  // demodulator cannot (FMW and FMM share one detector); a command that
  // fits none of the demodulator's modes (the receiver not yet set up)
  // is taken at its word.
  uint8_t candidates = narrowed(modes);
  if (candidates == 0) candidates = narrowed(kAllModes);
  if (candidates == 0) return std::nullopt;
  int16_t mode = 0;
  while ((candidates & ModeBit(mode)) == 0) ++mode;

  // Not tuned anywhere yet: the floor, read at an arbitrary frequency.
  double frequencyHz = 10e6;
  int level = scene.noise;
  for (double f : frequenciesHz) {
    int l = SceneLevel(scene, f, candidates);
    if (f == frequenciesHz.front() || l > level) {
      level = l;
      frequencyHz = f;
    }
  }

  int bestDistance = 1 << 30;
  uint8_t best = 0;
  for (int r = 0; r < 256; ++r) {
    int value = ValueOf(reader, mode, frequencyHz, static_cast<uint8_t>(r));
    int distance = value > level ? value - level : level - value;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<uint8_t>(r);
    }
  }
  return best;
}

std::optional<uint8_t> SceneMeterReply(const Scene& scene, uint16_t model, uint8_t command,
                                       uint8_t modes, double frequencyHz) {
  return SceneMeterReply(scene, model, command, modes, std::vector<double>{frequencyHz});
}

namespace {

// How a model works its product detector (CW, LSB, USB). In the sidebands,
// and in CW on the models that make CW through the IF shift, the program
// tunes the synthesizer off the station (by 8.7 to 17 kHz) and moves the BFO
// to match, so that the two together put the station's carrier where the
// demodulator wants it: carrier = t + (13 kHz - x) with the LO above the
// station, t - (13 kHz - x) below it (t the synthesizer's frequency, x the
// BFO's offset from its 455 kHz centre). The LO changes sides at the model's
// crossover. Elsewhere (CW on the others) the synthesizer is on the station.
struct ProductDetector {
  bool cwThroughIfShift;  // CW goes the IF-shift way too
  bool sidebands;         // the model has LSB and USB
  double crossoverHz;
};

ProductDetector ProductDetectorOf(uint16_t model) {
  bool second = SeriesOfCode(model) == Series::kSecond;
  bool third = model >= 512 && model <= 767;
  return ProductDetector{
      .cwThroughIfShift = (model >= 306 && !third) || model == 522,
      .sidebands = model >= 306,
      .crossoverHz = second ? 808000000.0 : 513000000.0,
  };
}

constexpr double kBfoCentreHz = 455000.0;
constexpr double kIfShiftBaseHz = 13000.0;

// The frequencies the receiver hears: where the synthesizer is, and in the
// product detector's modes where the IF shift put the carrier. A model that
// has both ways for the same detector setting (CW straight, the sidebands
// shifted) hears both.
std::vector<double> HeardFrequencies(const Controller& controller) {
  std::vector<double> tuned = controller.TunedHz();
  std::optional<double> bfo = controller.BfoHz();
  if (controller.state().demodulator != 0x5E || !bfo) return tuned;
  ProductDetector pd = ProductDetectorOf(controller.model().code);
  if (!pd.sidebands) return tuned;
  double x = *bfo - kBfoCentreHz;
  std::vector<double> heard;
  for (double t : tuned) {
    if (!pd.cwThroughIfShift) heard.push_back(t);
    heard.push_back(t >= pd.crossoverHz ? t + (kIfShiftBaseHz - x) : t - (kIfShiftBaseHz - x));
  }
  return heard;
}

}  // namespace

std::function<std::optional<uint8_t>(uint8_t)> SceneMeterSource(const Controller& controller, Scene scene,
                                                                std::map<uint8_t, uint8_t> fixed, bool switchable) {
  return [&controller, scene = std::move(scene), fixed = std::move(fixed),
          switchable](uint8_t command) -> std::optional<uint8_t> {
    if (fixed.count(command) != 0) return std::nullopt;
    const ReceiverState& state = controller.state();
    uint8_t modes = ModesOfDemodulator(state.demodulator);
    if (switchable && !state.power) {
      // Switched off, the receiver hears nothing, not even the noise.
      static const Scene kSilence{.noise = 0, .stations = {}};
      return SceneMeterReply(kSilence, controller.model().code, command, modes, std::vector<double>{});
    }
    return SceneMeterReply(scene, controller.model().code, command, modes, HeardFrequencies(controller));
  };
}

}  // namespace tess::sim
