// A virtual band for the virtual receiver: a list of stations, each with its
// frequency, bandwidth, level and the modes it can be heard in, over a noise
// floor. Stations may live: come on air on a schedule, key Morse, fade. The
// controller asks the scene what its signal meter shows at the present scene
// time; the scene answers with the raw meter byte that the receiver model's
// meter puts out for the level of the station the receiver is tuned to.
//
// Scene file, one item per line ('#' outside double quotes starts a comment,
// blank lines are skipped):
//
//   noise LEVEL                          the floor, 0..120 (default 5)
//   noise F1-F2 LEVEL                    the floor from F1 to F2 Hz (a band's own)
//   jitter J                             the meter wanders up to +-J around its value
//   seed N                               seeds the jitter's generator
//   FREQ_HZ BANDWIDTH_HZ LEVEL [MODES] [KEY=VALUE...]
//                                        a station; MODES is a comma list of
//                                        cw am fmn fmw lsb usb fmm fm6
//                                        (heard in every mode when absent)
//
// Station keys (values with blanks in double quotes):
//   name="TEXT"       up to kMaxNameLength characters
//   on=S/P[@O]        on air S seconds of every P, the first period at O s
//   cw="TEXT"         the carrier keyed with TEXT in Morse, repeated
//   wpm=N             the Morse speed, words a minute (default 18)
//   fade=D/P          the level swings D below nominal and back every P s
//   audio=WHAT        tone:HZ voice music dtmf:DIGITS silence
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/band_view.h"

namespace tess::sim {

// Demodulation modes, in the program's numbering; a mode set is a byte with
// bit m for mode m.
enum SceneMode : uint8_t { kCw = 0, kAm, kFmn, kFmw, kLsb, kUsb, kFmm, kFm6 };
inline constexpr uint8_t ModeBit(int mode) { return static_cast<uint8_t>(1u << static_cast<unsigned>(mode)); }
inline constexpr uint8_t kAllModes = 0xFF;

inline constexpr int kDefaultNoiseLevel = 5;
inline constexpr int kMaxLevel = 120;

inline constexpr size_t kMaxNameLength = 40;
inline constexpr int kDefaultWpm = 18;

// When a station is on air: S seconds of every P, periods starting at O
// (before O it is off air). Absent (period 0): always on air.
struct OnAir {
  double onSeconds = 0;
  double periodSeconds = 0;
  double offsetSeconds = 0;
};

// A fade: the level dips `depth` meter units below nominal and comes back
// every `periodSeconds`, on a raised cosine (nominal at the start of each
// period, the full depth half-way). Absent (period 0): steady.
struct Fade {
  double depth = 0;
  double periodSeconds = 0;
};

struct Station {
  uint32_t frequencyHz = 0;
  uint32_t bandwidthHz = 0;
  int level = 0;
  uint8_t modes = kAllModes;  // the modes it is heard in
  int line = 0;               // where it stands in the file
  std::string name;
  OnAir on;
  std::string cw;             // Morse text, upper case; empty: not keyed
  int wpm = kDefaultWpm;
  Fade fade;
  StationAudio audio;
};

// A band's own floor, F1..F2 Hz inclusive.
struct NoiseBand {
  uint32_t lowHz = 0;
  uint32_t highHz = 0;
  int level = 0;
};

struct Scene {
  int noise = kDefaultNoiseLevel;
  std::vector<Station> stations;
  std::vector<NoiseBand> noiseBands;  // where they overlap the later line wins
  double jitter = 0;
  uint64_t seed = 0;
};

// The floor at `frequencyHz`: the last noise band holding it, else `noise`.
int SceneNoiseAt(const Scene& scene, double frequencyHz);

// A station's level at scene time `seconds` after its schedule, its Morse
// key and its fade, meter units; negative while it is off air or key up.
double StationLevelAt(const Station& station, double seconds);

// Morse: the key-down spans of one sending of `text` (in dot units from its
// start) and the length of the whole cycle, the text and the word space
// after it. False when `text` holds a character Morse has no sign for.
struct MorseKeying {
  std::vector<std::pair<uint32_t, uint32_t>> down;  // [begin, end) in dots
  uint32_t cycleDots = 0;
};
bool MorseOf(std::string_view text, MorseKeying* keying);

// Parses scene text. On a malformed line returns false and sets *error to
// "NAME:LINE: what is wrong".
bool ParseScene(std::string_view text, const std::string& name, Scene* scene, std::string* error);
// Reads and parses a scene file; a file that cannot be read, anything but a
// regular file (a FIFO, a device, a directory) and a file larger than
// kSceneReadLimit are errors too.
inline constexpr size_t kSceneReadLimit = size_t{16} << 20;
bool LoadScene(const std::string& path, Scene* scene, std::string* error);

// The level heard at `frequencyHz` with the demodulator in any of `modes`:
// the strongest station whose band [f - bw/2, f + bw/2] holds the frequency
// and that is heard in one of the modes, or the noise floor when that is
// higher or no station is there. (Every station at its nominal level.)
int SceneLevel(const Scene& scene, double frequencyHz, uint8_t modes);

// A scene made ready for many questions at moments of scene time: its
// stations indexed by frequency, their Morse worked out.
class SceneBand {
 public:
  explicit SceneBand(Scene scene);
  const Scene& scene() const { return scene_; }
  // The level heard at `frequencyHz` in `modes` at scene time `seconds`
  // (SceneLevel with every station as it is at that moment).
  double LevelAt(double frequencyHz, uint8_t modes, double seconds) const;
  // Calls `visit(station, levelAt)` for each station whose band reaches
  // within `halfWidthHz` of `centreHz`.
  template <typename Visit>
  void ForEachNear(double centreHz, double halfWidthHz, double seconds, Visit&& visit) const;
  double StationLevel(size_t index, double seconds) const;

 private:
  std::pair<size_t, size_t> Range(double lowHz, double highHz) const;

  Scene scene_;
  std::vector<uint32_t> byFrequency_;  // station indices, ascending frequency
  std::vector<double> frequencies_;    // their frequencies, same order
  double widestHalfHz_ = 0;
  std::vector<MorseKeying> morse_;     // per station (empty when not keyed)
};

template <typename Visit>
void SceneBand::ForEachNear(double centreHz, double halfWidthHz, double seconds, Visit&& visit) const {
  auto [first, last] = Range(centreHz - halfWidthHz - widestHalfHz_, centreHz + halfWidthHz + widestHalfHz_);
  for (size_t k = first; k < last; ++k) {
    const Station& s = scene_.stations[byFrequency_[k]];
    const double half = s.bandwidthHz / 2.0;
    if (s.frequencyHz + half < centreHz - halfWidthHz || s.frequencyHz - half > centreHz + halfWidthHz) continue;
    visit(s, StationLevel(byFrequency_[k], seconds));
  }
}

// The modes a demodulator command (0x5E..0x61) can stand for. The product
// detector serves CW and both sidebands, the FM detectors two modes each.
uint8_t ModesOfDemodulator(uint8_t command);

// Which meter a receiver model has (sim/meter.h describes each).
enum class MeterReader { kFirstSeries, kSeries2, kByTable, kThirdSeries };
MeterReader MeterReaderFor(uint16_t model);

// The raw byte to answer meter command `command` with, on a receiver of
// `model` tuned to `frequencyHz` whose demodulator can be in `modes`: what
// the model's meter puts out for the scene's level there (every station at
// its nominal level). The command narrows the mode (each meter output
// serves its own modes). nullopt when the model has no such meter output.
std::optional<uint8_t> SceneMeterReply(const Scene& scene, uint16_t model, uint8_t command,
                                       uint8_t modes, double frequencyHz);
// The same for a receiver whose synthesizer words fit several frequencies
// (it hears the strongest of them) or none yet (it hears the floor).
std::optional<uint8_t> SceneMeterReply(const Scene& scene, uint16_t model, uint8_t command,
                                       uint8_t modes, const std::vector<double>& frequenciesHz);

class Controller;
// The meter source the virtual receiver's controller asks: the scene as the
// receiver hears it where its synthesizer is tuned, with its demodulator,
// and nothing at all while it is switched off. An external unit has no power
// switch (`switchable` false): it hears the band whenever it is asked.
// Commands that have a fixed value (tessctl-sim --meter, in `fixed`) are left
// to the controller.
// The meter reads the scene at `sceneSeconds()`; with the scene's jitter it
// wanders around that value, one step of its generator per reading.
std::function<std::optional<uint8_t>(uint8_t)> SceneMeterSource(const Controller& controller, Scene scene,
                                                                std::map<uint8_t, uint8_t> fixed,
                                                                bool switchable = true,
                                                                std::function<double()> sceneSeconds = {});

}  // namespace tess::sim
