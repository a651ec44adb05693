// What a station of the virtual band sends, as sound: a tone, a speech-like
// voice, chords, DTMF digits, a bare carrier or nothing. Each source makes
// its sound as an analytic signal (complex samples whose spectrum lies at
// positive frequencies only), so that the receiver's product detector can
// move it in pitch by multiplying with a turning phasor, as a mistuned
// sideband receiver does; the real part is the sound itself.
//
// A source runs on its own sample clock from the scene time it was made at,
// so the same station heard from the same moment sounds the same, sample
// for sample, for a given seed.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "sim/band_view.h"

namespace tess::sim {

inline constexpr double kSoundRate = 48000.0;

// The station's programme at full modulation: peaks near 1, the carrier 1.
class SoundSource {
 public:
  virtual ~SoundSource() = default;
  // Writes the next `count` samples to `out`.
  virtual void Next(std::complex<double>* out, size_t count) = 0;
};

// The source for `audio`; `carrier` makes a bare carrier (a Morse station,
// or a CW station without audio of its own) whatever `audio` says.
// `seconds` is the scene time of its first sample, `seed` the generator's.
std::unique_ptr<SoundSource> MakeSoundSource(const StationAudio& audio, bool carrier, double seconds,
                                             uint64_t seed);

// The standard DTMF pair of a key (0-9, A-D, * and #); false for any other.
bool DtmfPair(char key, double* lowHz, double* highHz);

// A complex product without the library's care for infinities and NaNs
// (none occur here), which costs a call per sample.
inline std::complex<double> Times(std::complex<double> a, std::complex<double> b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// A small deterministic generator (splitmix64), for noise and choices.
class SoundRandom {
 public:
  explicit SoundRandom(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [-1, 1).
  double Uniform() { return static_cast<double>(Next() >> 11) * (2.0 / 9007199254740992.0) - 1.0; }

 private:
  uint64_t state_;
};

}  // namespace tess::sim
