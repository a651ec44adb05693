// What the virtual receiver's sound needs to know of the virtual band: the
// stations near a frequency at one moment of scene time, each with the
// level it arrives at then (after its on-air schedule, Morse keying and
// fade), and what it sends. The scene answers; the sound renderer asks.
// Neither knows how the other works.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tess::sim {

struct Scene;

// What a station sends, as a scene line's audio= word names it.
struct StationAudio {
  enum class Kind : uint8_t {
    kDefault,  // by mode: voice for AM, FM and the sidebands; a plain carrier in CW
    kTone,     // tone:HZ
    kVoice,    // speech-like sound
    kMusic,    // chords
    kDtmf,     // dtmf:DIGITS, 100 ms tone, 100 ms gap, repeated
    kSilence,  // a carrier with nothing on it
  };
  Kind kind = Kind::kDefault;
  double toneHz = 0;
  std::string digits;
};

// A station as the receiver hears it at one moment.
struct HeardStation {
  double frequencyHz = 0;
  double bandwidthHz = 0;
  double level = 0;      // meter units 0..120 at that moment; the station is off air below 0
  uint8_t modes = 0xFF;  // bit m: heard in mode m (the program's mode numbers)
  bool keyed = false;    // a Morse station (its level already follows the key)
  const StationAudio* audio = nullptr;  // never null for a station of a scene
  uint32_t id = 0;       // stable per station (its line), for a voice of its own
};

class BandView {
 public:
  virtual ~BandView() = default;
  // The stations whose band reaches within `halfWidthHz` of `centreHz`, at
  // scene time `seconds`, in no particular order; *out is cleared first.
  virtual void StationsNear(double centreHz, double halfWidthHz, double seconds,
                            std::vector<HeardStation>* out) const = 0;
  // The noise floor at `hz` (meter units), which may differ band by band.
  virtual double NoiseAt(double hz) const = 0;
};

// The scene as a band (it keeps a copy of the scene).
std::unique_ptr<BandView> MakeBandView(const Scene& scene);

}  // namespace tess::sim
