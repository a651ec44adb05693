// The virtual band: scene file parsing, stations over scene time, and the
// meter byte the receiver puts out for what it hears (sim/meter.h).
#include "sim/scene.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>

#include "platform/files.h"
#include "sim/controller.h"
#include "sim/meter.h"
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

// Splits a line at blanks and tabs into words, up to a '#' that is not
// inside double quotes. A double-quoted stretch belongs to its word, blanks
// and '#' included, without its quotes. False on a control character or a
// quote left open.
bool Words(std::string_view line, std::vector<std::string>* words, std::string* what) {
  words->clear();
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (char c : line) {
    if (!quoted && c == '#') break;
    if (c != '\t' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)) {
      *what = "control character in line";
      return false;
    }
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
      continue;
    }
    if (!quoted && (c == ' ' || c == '\t')) {
      if (inWord) words->push_back(std::move(word));
      word.clear();
      inWord = false;
      continue;
    }
    word += c;
    inWord = true;
  }
  if (quoted) {
    *what = "double quote not closed";
    return false;
  }
  if (inWord) words->push_back(std::move(word));
  return true;
}

// A number of digits with an optional fraction ("2", "0.5", "12.25"), no
// sign or exponent, within [lowest, highest].
bool ParseReal(std::string_view text, double lowest, double highest, double* value) {
  if (text.empty() || text.size() > 32 || text.front() == '.' || text.back() == '.') return false;
  int dots = 0;
  for (char c : text) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  if (dots > 1) return false;
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return false;
  if (v < lowest || v > highest) return false;
  *value = v;
  return true;
}

// The longest time a scene names, in seconds (about 31 years).
constexpr double kLongestSeconds = 1e9;

bool ParseOnAir(std::string_view text, OnAir* on, std::string* what) {
  const size_t slash = text.find('/');
  const size_t at = text.find('@');
  const std::string shown = "on=" + std::string(text);
  if (slash == std::string_view::npos || (at != std::string_view::npos && at < slash)) {
    *what = "\"" + shown + "\" is not on=SECONDS/PERIOD[@OFFSET]";
    return false;
  }
  std::string_view s = text.substr(0, slash);
  std::string_view p = text.substr(slash + 1, at == std::string_view::npos ? std::string_view::npos : at - slash - 1);
  OnAir o;
  if (!ParseReal(s, 0, kLongestSeconds, &o.onSeconds) || !ParseReal(p, 0, kLongestSeconds, &o.periodSeconds) ||
      (at != std::string_view::npos && !ParseReal(text.substr(at + 1), 0, kLongestSeconds, &o.offsetSeconds))) {
    *what = "\"" + shown + "\": bad number (seconds, e.g. on=5/30@2.5)";
    return false;
  }
  if (o.periodSeconds <= 0) {
    *what = "\"" + shown + "\": the period must be longer than 0 s";
    return false;
  }
  if (o.onSeconds <= 0) {
    *what = "\"" + shown + "\": a station must be on air for some time in its period";
    return false;
  }
  if (o.onSeconds > o.periodSeconds) {
    *what = "\"" + shown + "\": on air longer than its period (the periods would overlap)";
    return false;
  }
  *on = o;
  return true;
}

bool ParseFade(std::string_view text, Fade* fade, std::string* what) {
  const size_t slash = text.find('/');
  Fade f;
  if (slash == std::string_view::npos || !ParseReal(text.substr(0, slash), 0, kMaxLevel, &f.depth) ||
      !ParseReal(text.substr(slash + 1), 0, kLongestSeconds, &f.periodSeconds)) {
    *what = "\"fade=" + std::string(text) + "\" is not fade=DEPTH/PERIOD (depth 0..120, period in seconds)";
    return false;
  }
  if (f.periodSeconds <= 0) {
    *what = "\"fade=" + std::string(text) + "\": the period must be longer than 0 s";
    return false;
  }
  *fade = f;
  return true;
}

bool ParseAudio(std::string_view text, StationAudio* audio, std::string* what) {
  StationAudio a;
  const std::string word = Lower(text);
  if (word == "voice") {
    a.kind = StationAudio::Kind::kVoice;
  } else if (word == "music") {
    a.kind = StationAudio::Kind::kMusic;
  } else if (word == "silence") {
    a.kind = StationAudio::Kind::kSilence;
  } else if (word.rfind("tone:", 0) == 0) {
    a.kind = StationAudio::Kind::kTone;
    if (!ParseReal(std::string_view(word).substr(5), 1, 20000, &a.toneHz)) {
      *what = "\"audio=" + std::string(text) + "\": the tone is not 1..20000 Hz";
      return false;
    }
  } else if (word.rfind("dtmf:", 0) == 0) {
    a.kind = StationAudio::Kind::kDtmf;
    for (char c : text.substr(5)) {
      const char u = (c >= 'a' && c <= 'd') ? static_cast<char>(c - 'a' + 'A') : c;
      if (!((u >= '0' && u <= '9') || (u >= 'A' && u <= 'D') || u == '*' || u == '#')) {
        *what = "\"audio=" + std::string(text) + "\": DTMF has no key '" + std::string(1, c) + "' (0-9 A-D * #)";
        return false;
      }
      a.digits += u;
    }
    if (a.digits.empty()) {
      *what = "\"audio=dtmf:\" needs digits";
      return false;
    }
  } else {
    *what = "\"audio=" + std::string(text) + "\" is not tone:HZ, voice, music, dtmf:DIGITS or silence";
    return false;
  }
  *audio = a;
  return true;
}

// International Morse, by character.
struct MorseSign {
  char c;
  const char* code;
};
constexpr MorseSign kMorse[] = {
    {'A', ".-"},     {'B', "-..."},   {'C', "-.-."},   {'D', "-.."},    {'E', "."},      {'F', "..-."},
    {'G', "--."},    {'H', "...."},   {'I', ".."},     {'J', ".---"},   {'K', "-.-"},    {'L', ".-.."},
    {'M', "--"},     {'N', "-."},     {'O', "---"},    {'P', ".--."},   {'Q', "--.-"},   {'R', ".-."},
    {'S', "..."},    {'T', "-"},      {'U', "..-"},    {'V', "...-"},   {'W', ".--"},    {'X', "-..-"},
    {'Y', "-.--"},   {'Z', "--.."},   {'0', "-----"},  {'1', ".----"},  {'2', "..---"},  {'3', "...--"},
    {'4', "....-"},  {'5', "....."},  {'6', "-...."},  {'7', "--..."},  {'8', "---.."},  {'9', "----."},
    {'.', ".-.-.-"}, {',', "--..--"}, {'?', "..--.."}, {'/', "-..-."},  {'=', "-...-"},  {'-', "-....-"},
    {'+', ".-.-."},  {'@', ".--.-."}, {':', "---..."}, {'\'', ".----."},
};

const char* MorseCode(char c) {
  const char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  for (const MorseSign& m : kMorse) {
    if (m.c == u) return m.code;
  }
  return nullptr;
}

// A station's level at `seconds` with its Morse already worked out.
double LevelWith(const Station& s, const MorseKeying* morse, double seconds) {
  constexpr double kOff = -1.0;
  double keyFrom = 0;
  if (s.on.periodSeconds > 0) {
    if (seconds < s.on.offsetSeconds) return kOff;
    const double since = seconds - s.on.offsetSeconds;
    const double phase = std::fmod(since, s.on.periodSeconds);
    if (phase >= s.on.onSeconds) return kOff;
    keyFrom = seconds - phase;  // each time on air the message starts afresh
  }
  if (morse != nullptr && morse->cycleDots > 0) {
    const double dot = 1.2 / s.wpm;
    const double at = std::fmod(std::max(0.0, seconds - keyFrom) / dot, morse->cycleDots);
    // The first span that ends after `at`: key down if it has begun.
    auto it = std::upper_bound(morse->down.begin(), morse->down.end(), at,
                               [](double x, const std::pair<uint32_t, uint32_t>& span) { return x < span.second; });
    if (it == morse->down.end() || at < it->first) return kOff;
  }
  double level = s.level;
  if (s.fade.periodSeconds > 0) {
    const double phase = std::fmod(seconds, s.fade.periodSeconds) / s.fade.periodSeconds;
    level -= s.fade.depth * 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * phase));
  }
  return std::max(level, 0.0);
}

// The meter's jitter: a small generator (splitmix64) that each reading steps.
uint64_t NextRandom(uint64_t* state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
}  // namespace

bool MorseOf(std::string_view text, MorseKeying* keying) {
  MorseKeying k;
  uint32_t at = 0;
  bool charBefore = false;  // a character sent since the last space
  bool spaceBefore = false;
  for (char c : text) {
    if (c == ' ') {
      if (charBefore) spaceBefore = true;
      continue;
    }
    const char* code = MorseCode(c);
    if (code == nullptr) return false;
    // Between characters 3 dots of silence, between words 7.
    if (charBefore) at += spaceBefore ? 7 : 3;
    spaceBefore = false;
    for (const char* e = code; *e != '\0'; ++e) {
      if (e != code) at += 1;  // the gap between the elements of a character
      const uint32_t len = *e == '-' ? 3 : 1;
      k.down.emplace_back(at, at + len);
      at += len;
    }
    charBefore = true;
  }
  if (!k.down.empty()) k.cycleDots = at + 7;  // a word space before the text comes round again
  *keying = std::move(k);
  return true;
}

double StationLevelAt(const Station& station, double seconds) {
  MorseKeying morse;
  const bool keyed = !station.cw.empty() && MorseOf(station.cw, &morse);
  return LevelWith(station, keyed ? &morse : nullptr, seconds);
}

int SceneNoiseAt(const Scene& scene, double frequencyHz) {
  for (auto it = scene.noiseBands.rbegin(); it != scene.noiseBands.rend(); ++it) {
    if (frequencyHz >= it->lowHz && frequencyHz <= it->highHz) return it->level;
  }
  return scene.noise;
}

bool ParseScene(std::string_view text, const std::string& name, Scene* scene, std::string* error) {
  Scene result;
  bool noiseSeen = false;
  bool jitterSeen = false;
  bool seedSeen = false;
  int lineNumber = 0;
  size_t pos = 0;
  std::vector<std::string> fields;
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
    std::string what;
    if (!Words(line, &fields, &what)) return fail(what);
    if (fields.empty()) continue;
    const std::string keyword = Lower(fields[0]);

    if (keyword == "noise") {
      if (fields.size() == 3 && fields[1].find('-') != std::string::npos) {
        // A band's own floor: noise F1-F2 LEVEL.
        const size_t dash = fields[1].find('-');
        uint64_t lo = 0, hi = 0, level = 0;
        if (dash == std::string::npos ||
            !ParseNumber(std::string_view(fields[1]).substr(0, dash), 1, UINT32_MAX, &lo) ||
            !ParseNumber(std::string_view(fields[1]).substr(dash + 1), 1, UINT32_MAX, &hi)) {
          return fail("noise band \"" + fields[1] + "\" is not FROM_HZ-TO_HZ (whole numbers of Hz)");
        }
        if (lo > hi) return fail("noise band \"" + fields[1] + "\" ends below where it starts");
        if (!ParseNumber(fields[2], 0, kMaxLevel, &level)) {
          return fail("noise level \"" + fields[2] + "\" is not a whole number 0..120");
        }
        result.noiseBands.push_back(
            NoiseBand{static_cast<uint32_t>(lo), static_cast<uint32_t>(hi), static_cast<int>(level)});
        continue;
      }
      if (fields.size() != 2) return fail("expected \"noise LEVEL\" or \"noise FROM_HZ-TO_HZ LEVEL\"");
      if (noiseSeen) return fail("noise level given twice");
      uint64_t level = 0;
      if (!ParseNumber(fields[1], 0, kMaxLevel, &level)) {
        return fail("noise level \"" + fields[1] + "\" is not a whole number 0..120");
      }
      result.noise = static_cast<int>(level);
      noiseSeen = true;
      continue;
    }
    if (keyword == "jitter") {
      if (fields.size() != 2) return fail("expected \"jitter LEVELS\"");
      if (jitterSeen) return fail("jitter given twice");
      if (!ParseReal(fields[1], 0, kMaxLevel, &result.jitter)) {
        return fail("jitter \"" + fields[1] + "\" is not a number 0..120");
      }
      jitterSeen = true;
      continue;
    }
    if (keyword == "seed") {
      if (fields.size() != 2) return fail("expected \"seed NUMBER\"");
      if (seedSeen) return fail("seed given twice");
      if (!ParseNumber(fields[1], 0, UINT64_MAX, &result.seed)) {
        return fail("seed \"" + fields[1] + "\" is not a whole number 0..18446744073709551615");
      }
      seedSeen = true;
      continue;
    }

    if (fields.size() < 3) {
      return fail("expected \"FREQUENCY_HZ BANDWIDTH_HZ LEVEL [MODES] [KEY=VALUE...]\" or \"noise LEVEL\"");
    }
    Station station;
    station.line = lineNumber;
    uint64_t v = 0;
    if (!ParseNumber(fields[0], 1, UINT32_MAX, &v)) {
      return fail("frequency \"" + fields[0] + "\" is not a whole number of Hz 1..4294967295");
    }
    station.frequencyHz = static_cast<uint32_t>(v);
    if (!ParseNumber(fields[1], 1, UINT32_MAX, &v)) {
      return fail("bandwidth \"" + fields[1] + "\" is not a whole number of Hz 1..4294967295");
    }
    station.bandwidthHz = static_cast<uint32_t>(v);
    if (!ParseNumber(fields[2], 0, kMaxLevel, &v)) {
      return fail("level \"" + fields[2] + "\" is not a whole number 0..120");
    }
    station.level = static_cast<int>(v);
    size_t next = 3;
    if (fields.size() > 3 && fields[3].find('=') == std::string::npos) {
      if (!ParseModes(fields[3], &station.modes, &what)) return fail(what);
      next = 4;
    }
    std::vector<std::string> seen;
    bool wpmSeen = false;
    for (size_t i = next; i < fields.size(); ++i) {
      const std::string& word = fields[i];
      const size_t eq = word.find('=');
      if (eq == std::string::npos || eq == 0) {
        return fail("expected KEY=VALUE after the station's modes, not \"" + word + "\"");
      }
      const std::string key = Lower(std::string_view(word).substr(0, eq));
      const std::string_view value = std::string_view(word).substr(eq + 1);
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) return fail(key + "= given twice");
      seen.push_back(key);
      if (key == "name") {
        if (value.empty()) return fail("empty name");
        if (value.size() > kMaxNameLength) {
          return fail("name is longer than " + std::to_string(kMaxNameLength) + " characters");
        }
        station.name = std::string(value);
      } else if (key == "on") {
        if (!ParseOnAir(value, &station.on, &what)) return fail(what);
      } else if (key == "cw") {
        if (value.find_first_not_of(' ') == std::string_view::npos) return fail("cw= needs a text to send");
        MorseKeying keying;
        if (!MorseOf(value, &keying)) {
          return fail("cw=\"" + std::string(value) + "\" holds a character Morse has no sign for");
        }
        station.cw = std::string(value);
        for (char& c : station.cw) {
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
      } else if (key == "wpm") {
        if (!ParseNumber(value, 1, 100, &v)) {
          return fail("wpm \"" + std::string(value) + "\" is not a whole number 1..100");
        }
        station.wpm = static_cast<int>(v);
        wpmSeen = true;
      } else if (key == "fade") {
        if (!ParseFade(value, &station.fade, &what)) return fail(what);
      } else if (key == "audio") {
        if (!ParseAudio(value, &station.audio, &what)) return fail(what);
      } else {
        return fail("unknown key \"" + key + "\" (name, on, cw, wpm, fade, audio)");
      }
    }
    if (wpmSeen && station.cw.empty()) return fail("wpm= without cw= (nothing to send)");
    result.stations.push_back(std::move(station));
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
  int level = SceneNoiseAt(scene, frequencyHz);
  for (const Station& s : scene.stations) {
    if ((s.modes & modes) == 0) continue;
    double half = s.bandwidthHz / 2.0;
    double f = s.frequencyHz;
    if (frequencyHz >= f - half && frequencyHz <= f + half && s.level > level) level = s.level;
  }
  return level;
}

SceneBand::SceneBand(Scene scene) : scene_(std::move(scene)) {
  const size_t n = scene_.stations.size();
  byFrequency_.resize(n);
  for (size_t i = 0; i < n; ++i) byFrequency_[i] = static_cast<uint32_t>(i);
  std::stable_sort(byFrequency_.begin(), byFrequency_.end(), [this](uint32_t a, uint32_t b) {
    return scene_.stations[a].frequencyHz < scene_.stations[b].frequencyHz;
  });
  frequencies_.reserve(n);
  morse_.resize(n);
  for (uint32_t i : byFrequency_) frequencies_.push_back(scene_.stations[i].frequencyHz);
  for (size_t i = 0; i < n; ++i) {
    const Station& s = scene_.stations[i];
    widestHalfHz_ = std::max(widestHalfHz_, s.bandwidthHz / 2.0);
    if (!s.cw.empty()) MorseOf(s.cw, &morse_[i]);
  }
}

std::pair<size_t, size_t> SceneBand::Range(double lowHz, double highHz) const {
  const size_t first = static_cast<size_t>(std::lower_bound(frequencies_.begin(), frequencies_.end(), lowHz) -
                                           frequencies_.begin());
  const size_t last = static_cast<size_t>(std::upper_bound(frequencies_.begin(), frequencies_.end(), highHz) -
                                          frequencies_.begin());
  return {first, std::max(first, last)};
}

double SceneBand::StationLevel(size_t index, double seconds) const {
  const MorseKeying& morse = morse_[index];
  return LevelWith(scene_.stations[index], morse.cycleDots > 0 ? &morse : nullptr, seconds);
}

double SceneBand::LevelAt(double frequencyHz, uint8_t modes, double seconds) const {
  double level = SceneNoiseAt(scene_, frequencyHz);
  ForEachNear(frequencyHz, 0.0, seconds, [&](const Station& s, double l) {
    if ((s.modes & modes) != 0 && l > level) level = l;
  });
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

namespace {

// The meter's answer to `command` on a receiver of `model` whose demodulator
// can be in `modes`, hearing `levelAt(frequency, modes)` at each of the
// frequencies it hears (the strongest counts), shifted by `offset`.
template <typename LevelAt>
std::optional<uint8_t> MeterReplyOf(uint16_t model, uint8_t command, uint8_t modes,
                                    const std::vector<double>& frequenciesHz, LevelAt&& levelAt,
                                    double offset = 0) {
  const MeterReader meter = MeterReaderFor(model);
  // The command the program sent tells the mode apart where the
  // demodulator cannot (FMW and FMM share one detector); a command that
  // fits none of the demodulator's modes (the receiver not yet set up)
  // is taken at its word.
  const uint8_t served = MeterOutputModes(meter, command);
  if (served == 0) return std::nullopt;
  uint8_t candidates = static_cast<uint8_t>(served & modes);
  if (candidates == 0) candidates = served;
  int mode = 0;
  while ((candidates & ModeBit(mode)) == 0) ++mode;

  // Not tuned anywhere yet: the floor, read at an arbitrary frequency.
  double frequencyHz = 10e6;
  double level = levelAt(frequencyHz, 0);
  bool first = true;
  for (double f : frequenciesHz) {
    const double l = levelAt(f, candidates);
    if (first || l > level) {
      level = l;
      frequencyHz = f;
    }
    first = false;
  }
  level = std::clamp(level + offset, 0.0, double(kMaxLevel));
  return MeterByte(meter, mode, frequencyHz, level);
}

}  // namespace

std::optional<uint8_t> SceneMeterReply(const Scene& scene, uint16_t model, uint8_t command,
                                       uint8_t modes, const std::vector<double>& frequenciesHz) {
  return MeterReplyOf(model, command, modes, frequenciesHz, [&scene](double f, uint8_t m) {
    return m == 0 ? double(scene.noise) : double(SceneLevel(scene, f, m));
  });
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
                                                                std::map<uint8_t, uint8_t> fixed, bool switchable,
                                                                std::function<double()> sceneSeconds) {
  auto band = std::make_shared<const SceneBand>(std::move(scene));
  auto random = std::make_shared<uint64_t>(band->scene().seed);
  return [&controller, band, random, fixed = std::move(fixed), switchable,
          sceneSeconds = std::move(sceneSeconds)](uint8_t command) -> std::optional<uint8_t> {
    if (fixed.count(command) != 0) return std::nullopt;
    const ReceiverState& state = controller.state();
    const uint16_t model = controller.model().code;
    uint8_t modes = ModesOfDemodulator(state.demodulator);
    if (switchable && !state.power) {
      // Switched off, the receiver hears nothing, not even the noise.
      return MeterReplyOf(model, command, modes, {}, [](double, uint8_t) { return 0.0; });
    }
    const double seconds = sceneSeconds ? sceneSeconds() : 0.0;
    double offset = 0;
    const double jitter = band->scene().jitter;
    if (jitter > 0) {
      // Uniform over [-jitter, +jitter], one step per reading.
      const double u = static_cast<double>(NextRandom(random.get()) >> 11) * 0x1.0p-53;
      offset = jitter * (2.0 * u - 1.0);
    }
    return MeterReplyOf(
        model, command, modes, HeardFrequencies(controller),
        [&](double f, uint8_t m) {
          return m == 0 ? double(SceneNoiseAt(band->scene(), f)) : band->LevelAt(f, m, seconds);
        },
        offset);
  };
}

}  // namespace tess::sim
