// The virtual receiver's sound renderer (the rules are in sound.h).
#include "sim/sound.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "sim/controller.h"
#include "sim/models.h"
#include "sim/scene.h"

namespace tess::sim {
namespace {

using Complex = std::complex<double>;

constexpr double kLastIfHz = 455000.0;
// The IF-shift path: the synthesizer words put a station 13 kHz off the
// last IF's centre.
constexpr double kShiftPathHz = 13000.0;
// How far a product detector hears around its zero beat: the audio band.
constexpr double kAudioBandHz = 3000.0;
// A BFO closer than this to the IF filter's centre is CW (both sides).
constexpr double kCwBfoHz = 500.0;

// The AGC holds the sound steady above this level (meter units): each unit
// above it makes 0.1 dB more sound, each below it 1 dB less.
constexpr double kAgcKnee = 20.0;
constexpr double kAgcSlope = 0.9;
// The sound of a signal at the AGC's knee, of full scale.
constexpr double kKneeSound = 0.3;
constexpr double kAttenuatorUnits = 20.0;
constexpr double kAttenuatorSound = 0.5;
// FM: a carrier this many units over the floor has quietened the hiss by
// 3 dB; the hiss with no carrier and the programme at full deviation.
constexpr double kFmThreshold = 10.0;
constexpr double kFmHiss = 0.35;
constexpr double kFmSound = 0.5;
constexpr double kAmModulation = 0.8;
// Volume: steps 1..31 over 40 dB.
constexpr int kMaxVolume = 31;
constexpr double kVolumeSpanDb = 40.0;
// Station gains move to their new value with this time constant, so a key
// or a fade never clicks.
constexpr double kGainSeconds = 0.002;

double DbToAmplitude(double db) { return std::pow(10.0, db / 20.0); }

// How the model's product detector is built: whether it has the sideband
// filter that the IF shift tunes, whether CW goes that way too, where the
// LO changes sides, and where the sideband filter's centre sits from 455 kHz.
struct ProductPaths {
  bool sidebands;
  bool cwShifted;
  double crossoverHz;
  double filterOffsetHz;
};

ProductPaths ProductPathsOf(uint16_t code) {
  const bool second = SeriesOfCode(code) == Series::kSecond;
  const bool third = code >= 512 && code <= 767;
  return ProductPaths{
      .sidebands = code >= 306,
      .cwShifted = (code >= 306 && !third) || code == 522,
      .crossoverHz = second ? 808000000.0 : 513000000.0,
      .filterOffsetHz = (code >= 306 && !second) ? 2450.0 : 0.0,
  };
}

enum class Detector { kAm, kFm, kProduct };

Detector DetectorOf(uint8_t demodulator) {
  switch (demodulator) {
    case 0x5E: return Detector::kProduct;
    case 0x60:
    case 0x61: return Detector::kFm;
    default: return Detector::kAm;
  }
}

int16_t ToSample(double x) {
  const double scaled = std::round(x * 32767.0);
  if (!(scaled > -32768.0)) return -32768;  // also NaN
  if (scaled > 32767.0) return 32767;
  return static_cast<int16_t>(scaled);
}

}  // namespace

// A station being heard on one path, with its programme and where it is
// going.
struct Sound::Heard {
  std::unique_ptr<SoundSource> source;
  bool carrier = false;
  bool sideband = false;  // through the product detector: moved in pitch
  double gain = 0;
  double target = 0;
  double shiftHz = 0;
  struct {
    Complex value{1.0, 0.0};
    Complex step{1.0, 0.0};
  } shift;
};

SoundState SoundStateOf(const Controller& controller) {
  const ReceiverState& s = controller.state();
  SoundState out;
  out.modelCode = controller.model().code;
  out.demodulator = s.demodulator;
  out.volume = s.volume;
  out.mute = s.mute;
  out.atten = s.atten;
  out.power = s.power;
  out.tunedHz = controller.TunedHz();
  out.bfoHz = controller.BfoHz();
  return out;
}

void SoundStateCell::Set(SoundState state) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = std::move(state);
}

void SoundStateCell::Get(SoundState* out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  *out = state_;
}

Sound::Sound(const Controller& controller, const BandView& band, const SoundSetup& setup)
    : Sound([&controller](SoundState* out) { *out = SoundStateOf(controller); }, band, setup) {}

Sound::Sound(StateReader read, const BandView& band, const SoundSetup& setup)
    : read_(std::move(read)), band_(band), setup_(setup), hissRandom_(setup.seed * 0x2545F4914F6CDD1Dull + 1) {}

Sound::~Sound() = default;

double Sound::SceneSeconds() const {
  return setup_.startSeconds + static_cast<double>(rendered_) / kSampleRate;
}

size_t Sound::Render(int16_t* out, size_t samples) {
  size_t done = 0;
  while (done < samples) {
    if (blockUsed_ == kBlock) {
      RenderBlock();
      blockUsed_ = 0;
    }
    const size_t take = std::min(samples - done, kBlock - blockUsed_);
    std::copy(block_ + blockUsed_, block_ + blockUsed_ + take, out + done);
    blockUsed_ += take;
    done += take;
  }
  rendered_ += samples;
  return samples;
}

void Sound::RenderBlock() {
  const double seconds = setup_.startSeconds + static_cast<double>(blocks_ * kBlock) / kSampleRate;
  ++blocks_;
  read_(&state_);
  const SoundState& state = state_;
  const Detector detector = DetectorOf(state.demodulator);
  const uint8_t modes = ModesOfDemodulator(state.demodulator);
  const double attenuation = state.atten ? kAttenuatorUnits : 0.0;
  const std::vector<double>& tuned = state.tunedHz;

  for (auto& [key, h] : heard_) h->target = 0;

  // What reaches the detector: each station with its level, the floor.
  struct Arrival {
    uint64_t key;
    const HeardStation* station;
    double level;
    double shiftHz;
    bool carrier;
  };
  std::vector<Arrival> arrivals;
  std::vector<HeardStation> all;
  double noise = band_.NoiseAt(tuned.empty() ? 10e6 : tuned.front()) - attenuation;

  auto carrierOf = [&](const HeardStation& s, bool cw) {
    if (s.keyed) return true;
    if (s.audio->kind != StationAudio::Kind::kDefault) return false;
    return s.modes == ModeBit(kCw) || cw;
  };

  if (detector != Detector::kProduct) {
    for (double t : tuned) {
      band_.StationsNear(t, 0.0, seconds, &near_);
      for (const HeardStation& s : near_) {
        if ((s.modes & modes) == 0 || s.level < 0) continue;
        if (std::abs(s.frequencyHz - t) > s.bandwidthHz / 2.0) continue;
        bool seen = false;
        for (const HeardStation& a : all) seen = seen || a.id == s.id;
        if (!seen) all.push_back(s);
      }
    }
    for (const HeardStation& s : all) {
      arrivals.push_back({uint64_t{s.id} << 1, &s, s.level - attenuation, 0.0, carrierOf(s, false)});
    }
  } else {
    const ProductPaths paths = ProductPathsOf(state.modelCode);
    const double bfo = state.bfoHz.value_or(kLastIfHz);
    const double x = bfo - kLastIfHz;
    struct Path {
      double offsetHz;
      int index;
    };
    Path list[2];
    int count = 0;
    if (!paths.sidebands || !paths.cwShifted) list[count++] = {paths.filterOffsetHz, 0};
    if (paths.sidebands) list[count++] = {kShiftPathHz, 1};
    struct Hearing {
      HeardStation station;
      double shiftHz;
      bool cw;
      int path;
    };
    std::vector<Hearing> hearings;
    for (double t : tuned) {
      const double s = t >= paths.crossoverHz ? -1.0 : 1.0;
      for (int p = 0; p < count; ++p) {
        // The zero beat: where a carrier lands on the BFO.
        const double zeroHz = t + s * (x - list[p].offsetHz);
        // The side of the zero beat the filter passes: the BFO below the
        // filter's centre puts the passband above it at the IF, and the
        // mixing turns that over above the crossover.
        int side = 0;
        if (list[p].index == 1) {
          const double fromCentre = kLastIfHz + paths.filterOffsetHz - bfo;
          if (std::abs(fromCentre) >= kCwBfoHz) side = (fromCentre > 0 ? 1 : -1) * static_cast<int>(s);
        }
        band_.StationsNear(zeroHz, kAudioBandHz, seconds, &near_);
        for (const HeardStation& st : near_) {
          if ((st.modes & modes) == 0 || st.level < 0) continue;
          const double away = st.frequencyHz - zeroHz;
          const double half = st.bandwidthHz / 2.0;
          double shift = away;
          if (side == 0) {
            if (std::abs(away) > kAudioBandHz + half) continue;
          } else {
            shift = side * away;
            if (shift < -half - 300.0 || shift > kAudioBandHz + half) continue;
          }
          bool seen = false;
          for (const Hearing& h : hearings) seen = seen || (h.station.id == st.id && h.path == list[p].index);
          if (!seen) hearings.push_back({st, shift, side == 0, list[p].index});
        }
      }
    }
    all.reserve(hearings.size());
    for (const Hearing& h : hearings) all.push_back(h.station);
    for (size_t i = 0; i < hearings.size(); ++i) {
      arrivals.push_back({(uint64_t{hearings[i].station.id} << 1) | static_cast<uint64_t>(hearings[i].path),
                          &all[i], hearings[i].station.level - attenuation, hearings[i].shiftHz,
                          carrierOf(hearings[i].station, hearings[i].cw)});
    }
  }

  // The AGC follows the strongest signal in the passband (or the floor).
  double strongest = noise;
  const Arrival* loudest = nullptr;
  for (const Arrival& a : arrivals) {
    if (a.level > strongest) strongest = a.level;
    if (loudest == nullptr || a.level > loudest->level) loudest = &a;
  }
  const double agcDb = strongest > kAgcKnee ? -kAgcSlope * (strongest - kAgcKnee) : 0.0;
  auto sound = [&](double level) { return kKneeSound * DbToAmplitude(level - kAgcKnee + agcDb); };

  double hissTarget = 0;
  if (detector == Detector::kFm) {
    // The limiter: the strongest carrier takes the detector, the hiss
    // gives way to it.
    double snr2 = 0;
    if (loudest != nullptr) snr2 = std::pow(10.0, (loudest->level - noise - kFmThreshold) / 10.0);
    hissTarget = kFmHiss / std::sqrt(1.0 + snr2);
    if (loudest != nullptr) {
      const double captured = snr2 / (1.0 + snr2);
      const Arrival only = *loudest;
      arrivals.assign(1, only);
      arrivals[0].level = kFmSound * captured;
    }
  } else {
    hissTarget = sound(noise);
    for (Arrival& a : arrivals) a.level = sound(a.level) * (detector == Detector::kAm ? kAmModulation : 1.0);
  }

  for (const Arrival& a : arrivals) {
    // AM and FM detect no carrier: a bare or keyed carrier is heard only by
    // how it quietens the hiss.
    const bool carrier = a.carrier && detector == Detector::kProduct;
    const bool silent = a.carrier && detector != Detector::kProduct;
    auto& slot = heard_[a.key];
    if (!slot || slot->carrier != carrier || (slot->source == nullptr) != silent) {
      auto h = std::make_unique<Heard>();
      h->carrier = carrier;
      if (!silent) {
        h->source = MakeSoundSource(*a.station->audio, carrier, seconds,
                                    setup_.seed * 0x9E3779B97F4A7C15ull + a.station->id);
      }
      slot = std::move(h);
    }
    Heard& h = *slot;
    h.target = a.level;
    h.sideband = detector == Detector::kProduct;
    if (h.sideband && h.shiftHz != a.shiftHz) {
      h.shiftHz = a.shiftHz;
      h.shift.step = std::polar(1.0, 2.0 * std::numbers::pi * a.shiftHz / kSampleRate);
    }
  }

  // Mix.
  const double k = 1.0 - std::exp(-1.0 / (kGainSeconds * kSampleRate));
  std::fill(mix_, mix_ + kBlock, 0.0);
  for (auto it = heard_.begin(); it != heard_.end();) {
    Heard& h = *it->second;
    if (h.carrier && h.sideband) {
      // A bare carrier through the product detector is the beat note itself.
      for (size_t i = 0; i < kBlock; ++i) {
        h.gain += (h.target - h.gain) * k;
        mix_[i] += h.gain * h.shift.value.real();
        h.shift.value = Times(h.shift.value, h.shift.step);
      }
      h.shift.value /= std::abs(h.shift.value);
    } else if (h.source != nullptr) {
      h.source->Next(scratch_, kBlock);
      for (size_t i = 0; i < kBlock; ++i) {
        h.gain += (h.target - h.gain) * k;
        Complex v = scratch_[i];
        if (h.sideband) {
          v = Times(v, h.shift.value);
          h.shift.value = Times(h.shift.value, h.shift.step);
        }
        mix_[i] += h.gain * v.real();
      }
      h.shift.value /= std::abs(h.shift.value);
    } else {
      h.gain = h.target;
    }
    if (h.target == 0 && h.gain < 1e-7) {
      it = heard_.erase(it);
    } else {
      ++it;
    }
  }
  // The hiss: white noise through one pole, wider for FM; scaled to the
  // RMS it is meant to have.
  const double cornerHz = detector == Detector::kFm ? 6000.0 : 2500.0;
  const double a = 1.0 - std::exp(-2.0 * std::numbers::pi * cornerHz / kSampleRate);
  const double norm = std::sqrt(3.0 * (2.0 - a) / a);
  for (size_t i = 0; i < kBlock; ++i) {
    hissGain_ += (hissTarget - hissGain_) * k;
    hissState_ += a * (hissRandom_.Uniform() - hissState_);
    mix_[i] += hissGain_ * norm * hissState_;
  }

  // The audio stage.
  double out = 0;
  const bool powered = state.power || !setup_.switchable;
  if (powered && !state.mute && state.volume > 0) {
    const int v = std::min<int>(state.volume, kMaxVolume);
    out = DbToAmplitude(-kVolumeSpanDb * (kMaxVolume - v) / (kMaxVolume - 1));
    if (state.atten) out *= kAttenuatorSound;
  }
  for (size_t i = 0; i < kBlock; ++i) block_[i] = ToSample(out * mix_[i]);
}

}  // namespace tess::sim
