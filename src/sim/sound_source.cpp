// The stations' programmes. Every source keeps an integer sample clock from
// scene time 0, so timing (DTMF slots, syllables, chord changes) is exact
// and the same whatever moment a source is made at.
#include "sim/sound_source.h"

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace tess::sim {
namespace {

using Complex = std::complex<double>;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

int64_t SampleAt(double seconds) { return static_cast<int64_t>(std::llround(seconds * kSoundRate)); }

// A phasor turning at `hz`, with the phase it has at sample `n` of the
// scene's clock, so that a tone is one continuous wave whenever it is made.
struct Oscillator {
  Complex value{1.0, 0.0};
  Complex step{1.0, 0.0};
  void Set(double hz, int64_t n) {
    const double turns = std::fmod(hz * static_cast<double>(n) / kSoundRate, 1.0);
    value = std::polar(1.0, kTwoPi * turns);
    step = std::polar(1.0, kTwoPi * hz / kSoundRate);
  }
  Complex Tick() {
    const Complex out = value;
    value = Times(value, step);
    return out;
  }
  // The product of many unit steps drifts off the unit circle.
  void Renormalize() { value /= std::abs(value); }
};

class Silence final : public SoundSource {
 public:
  void Next(Complex* out, size_t count) override {
    for (size_t i = 0; i < count; ++i) out[i] = 0.0;
  }
};

class Carrier final : public SoundSource {
 public:
  void Next(Complex* out, size_t count) override {
    for (size_t i = 0; i < count; ++i) out[i] = 1.0;
  }
};

class Tone final : public SoundSource {
 public:
  Tone(double hz, int64_t n) { osc_.Set(hz, n); }
  void Next(Complex* out, size_t count) override {
    for (size_t i = 0; i < count; ++i) out[i] = 0.8 * osc_.Tick();
    osc_.Renormalize();
  }

 private:
  Oscillator osc_;
};

// The keypad's pairs: rows 697, 770, 852, 941 Hz; columns 1209, 1336, 1477,
// 1633 Hz.
constexpr double kDtmfRows[4] = {697.0, 770.0, 852.0, 941.0};
constexpr double kDtmfColumns[4] = {1209.0, 1336.0, 1477.0, 1633.0};
constexpr char kDtmfKeys[4][5] = {"123A", "456B", "789C", "*0#D"};

// 100 ms of tone, 100 ms of gap, the digits over and over; each tone burst
// rises and falls over 3 ms so that it starts without a click.
class Dtmf final : public SoundSource {
 public:
  Dtmf(const std::string& digits, int64_t n) : n_(n) {
    for (char c : digits) {
      double low = 0, high = 0;
      if (DtmfPair(c, &low, &high)) pairs_.push_back({low, high});
    }
    Locate();
  }
  void Next(Complex* out, size_t count) override {
    for (size_t i = 0; i < count; ++i, ++n_) {
      if (pairs_.empty()) {
        out[i] = 0.0;
        continue;
      }
      const int64_t inSlot = n_ % kSlot;
      if (inSlot == 0) Locate();
      if (inSlot >= kTone) {
        out[i] = 0.0;
        continue;
      }
      double gain = 1.0;
      if (inSlot < kRamp) gain = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(inSlot) / kRamp);
      if (kTone - 1 - inSlot < kRamp) {
        gain = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(kTone - 1 - inSlot) / kRamp);
      }
      out[i] = 0.45 * gain * (low_.Tick() + high_.Tick());
    }
    low_.Renormalize();
    high_.Renormalize();
  }

 private:
  static constexpr int64_t kSlot = 9600;  // 200 ms
  static constexpr int64_t kTone = 4800;  // 100 ms
  static constexpr int64_t kRamp = 144;   // 3 ms
  void Locate() {
    if (pairs_.empty()) return;
    const auto& pair = pairs_[static_cast<size_t>((n_ / kSlot) % static_cast<int64_t>(pairs_.size()))];
    low_.Set(pair[0], n_);
    high_.Set(pair[1], n_);
  }
  int64_t n_;
  std::vector<std::array<double, 2>> pairs_;
  Oscillator low_, high_;
};

// A one-pole complex resonator: passes a band around its centre and,
// being complex, only the positive-frequency side of it.
struct Resonator {
  Complex pole{0.0, 0.0};
  Complex state{0.0, 0.0};
  double gain = 0;
  void Tune(double hz, double bandwidthHz) {
    const double r = std::exp(-std::numbers::pi * bandwidthHz / kSoundRate);
    pole = std::polar(r, kTwoPi * hz / kSoundRate);
    gain = 1.0 - r;
  }
  Complex Tick(double in) {
    state = Times(pole, state) + gain * in;
    return state;
  }
};

// Speech-like sound: syllables a quarter of a second apart, each a vowel
// (two formants over a fixed third) on a gliding voice pitch with some
// breath, in phrases with pauses between words. The syllables are chosen
// per slot of the scene clock from the seed, so any stretch of a voice is
// the same whenever it is heard.
class Voice final : public SoundSource {
 public:
  Voice(int64_t n, uint64_t seed) : n_(n), seed_(seed), noise_(seed ^ 0x5EEDull) {
    third_.Tune(2500.0, 200.0);
    Locate();
  }
  void Next(Complex* out, size_t count) override {
    for (size_t i = 0; i < count; ++i, ++n_) {
      const int64_t inSlot = n_ % kSlot;
      if (inSlot == 0) Locate();
      const double x = static_cast<double>(inSlot) / static_cast<double>(kSyllable);
      double envelope = 0.0;
      if (voiced_ && x < 1.0) envelope = std::sin(std::numbers::pi * x);
      // The glottis: one pulse per pitch period.
      phase_ += pitchHz_ * (1.0 + 0.08 * (0.5 - x)) / kSoundRate;
      double excitation = 0.0;
      if (phase_ >= 1.0) {
        phase_ -= 1.0;
        excitation = 60.0;
      }
      excitation += 1.5 * noise_.Uniform();
      excitation *= envelope;
      out[i] = 1.4 * (first_.Tick(excitation) + 0.7 * second_.Tick(excitation) + 0.3 * third_.Tick(excitation));
    }
  }

 private:
  static constexpr int64_t kSlot = 12000;     // 250 ms from syllable to syllable
  static constexpr int64_t kSyllable = 10080;  // 210 ms of it sounding
  struct Vowel {
    double f1, f2;
  };
  static constexpr Vowel kVowels[] = {{730, 1090}, {270, 2290}, {300, 870}, {530, 1840}, {570, 840}, {660, 1720}};
  void Locate() {
    const int64_t slot = n_ / kSlot;
    SoundRandom pick(seed_ * 0x100000001B3ull + static_cast<uint64_t>(slot));
    const uint64_t r = pick.Next();
    // A pause between words one slot in five, a longer one at the end of
    // every phrase of twelve.
    voiced_ = (r % 5) != 0 && (slot % 12) < 10;
    const Vowel& v = kVowels[(r >> 8) % (sizeof kVowels / sizeof kVowels[0])];
    first_.Tune(v.f1, 90.0);
    second_.Tune(v.f2, 120.0);
    pitchHz_ = 100.0 + static_cast<double>((r >> 16) % 60);
  }
  int64_t n_;
  uint64_t seed_;
  SoundRandom noise_;
  bool voiced_ = false;
  double pitchHz_ = 120.0;
  double phase_ = 0.0;
  Resonator first_, second_, third_;
};

// Chords, two seconds each, round the major key's first, fifth, sixth and
// fourth, struck on every half-second beat over a bass note.
class Music final : public SoundSource {
 public:
  explicit Music(int64_t n) : n_(n) { Locate(); }
  void Next(Complex* out, size_t count) override {
    for (size_t i = 0; i < count; ++i, ++n_) {
      if (n_ % kChord == 0) Locate();
      const double beat = static_cast<double>(n_ % kBeat) / static_cast<double>(kBeat);
      const double strike = 0.35 + 0.65 * std::exp(-4.0 * beat);
      Complex sum = 0.0;
      for (size_t k = 0; k < kVoices; ++k) sum += weight_[k] * osc_[k].Tick();
      out[i] = 0.16 * strike * sum;
    }
    for (Oscillator& o : osc_) o.Renormalize();
  }

 private:
  static constexpr int64_t kChord = 96000;
  static constexpr int64_t kBeat = 24000;
  static constexpr size_t kVoices = 10;
  void Locate() {
    // Semitones from A4 (440 Hz) of each chord's three notes: C major, G
    // major below it, A minor, F major.
    static constexpr int kChords[4][3] = {{-9, -5, -2}, {-14, -10, -7}, {-12, -9, -5}, {-16, -12, -9}};
    const int* notes = kChords[(n_ / kChord) % 4];
    size_t k = 0;
    for (int j = 0; j < 3; ++j) {
      const double hz = 440.0 * std::pow(2.0, notes[j] / 12.0);
      for (int h = 1; h <= 3; ++h) {
        osc_[k].Set(hz * h, n_);
        weight_[k] = 1.0 / (1 << (h - 1));
        ++k;
      }
    }
    osc_[k].Set(440.0 * std::pow(2.0, (notes[0] - 12) / 12.0), n_);
    weight_[k] = 1.0;
  }
  int64_t n_;
  std::array<Oscillator, kVoices> osc_;
  std::array<double, kVoices> weight_{};
};

}  // namespace

bool DtmfPair(char key, double* lowHz, double* highHz) {
  if (key >= 'a' && key <= 'd') key = static_cast<char>(key - 'a' + 'A');
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      if (kDtmfKeys[row][column] == key) {
        *lowHz = kDtmfRows[row];
        *highHz = kDtmfColumns[column];
        return true;
      }
    }
  }
  return false;
}

std::unique_ptr<SoundSource> MakeSoundSource(const StationAudio& audio, bool carrier, double seconds,
                                             uint64_t seed) {
  const int64_t n = SampleAt(seconds);
  if (carrier) return std::make_unique<Carrier>();
  switch (audio.kind) {
    case StationAudio::Kind::kDefault: return std::make_unique<Voice>(n, seed);
    case StationAudio::Kind::kTone: return std::make_unique<Tone>(audio.toneHz, n);
    case StationAudio::Kind::kVoice: return std::make_unique<Voice>(n, seed);
    case StationAudio::Kind::kMusic: return std::make_unique<Music>(n);
    case StationAudio::Kind::kDtmf: return std::make_unique<Dtmf>(audio.digits, n);
    case StationAudio::Kind::kSilence: return std::make_unique<Silence>();
  }
  return std::make_unique<Silence>();
}

}  // namespace tess::sim
