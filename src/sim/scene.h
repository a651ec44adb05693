// A virtual band for the virtual receiver: a list of stations, each with its
// frequency, bandwidth, level and the modes it can be heard in, over a noise
// floor. The controller asks the scene what its signal meter shows; the scene
// answers with the raw meter byte that the receiver model's own reading rule
// turns into the level of the station the receiver is tuned to.
//
// Scene file, one item per line ('#' starts a comment, blank lines are
// skipped):
//
//   noise LEVEL                          the floor, 0..120 (default 5)
//   FREQ_HZ BANDWIDTH_HZ LEVEL [MODES]   a station; MODES is a comma list of
//                                        cw am fmn fmw lsb usb fmm fm6
//                                        (heard in every mode when absent)
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tess::sim {

// Demodulation modes, in the program's numbering; a mode set is a byte with
// bit m for mode m.
enum SceneMode : uint8_t { kCw = 0, kAm, kFmn, kFmw, kLsb, kUsb, kFmm, kFm6 };
inline constexpr uint8_t ModeBit(int mode) { return static_cast<uint8_t>(1u << static_cast<unsigned>(mode)); }
inline constexpr uint8_t kAllModes = 0xFF;

inline constexpr int kDefaultNoiseLevel = 5;
inline constexpr int kMaxLevel = 120;

struct Station {
  uint32_t frequencyHz = 0;
  uint32_t bandwidthHz = 0;
  int level = 0;
  uint8_t modes = kAllModes;  // the modes it is heard in
  int line = 0;               // where it stands in the file
};

struct Scene {
  int noise = kDefaultNoiseLevel;
  std::vector<Station> stations;
};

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
// higher or no station is there.
int SceneLevel(const Scene& scene, double frequencyHz, uint8_t modes);

// The modes a demodulator command (0x5E..0x61) can stand for. The product
// detector serves CW and both sidebands, the FM detectors two modes each.
uint8_t ModesOfDemodulator(uint8_t command);

// How a receiver model turns its meter byte into a level.
enum class MeterReader { kFirstSeries, kSeries2, kByTable, kThirdSeries };
MeterReader MeterReaderFor(uint16_t model);

// The raw byte to answer meter command `command` with, on a receiver of
// `model` tuned to `frequencyHz` whose demodulator can be in `modes`: of the
// 256 replies, the one the model's reader turns into the value closest to
// the scene's level (the lowest such byte on a tie). The command narrows
// the mode (each reader sends its own command per mode). nullopt when the
// model's reader never sends this command.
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
std::function<std::optional<uint8_t>(uint8_t)> SceneMeterSource(const Controller& controller, Scene scene,
                                                                std::map<uint8_t, uint8_t> fixed,
                                                                bool switchable = true);

}  // namespace tess::sim
