// The virtual receiver's sound: what a receiver of its model would put on
// its audio output, worked out from the receiver's own state (where its
// synthesizer words tune it, its BFO, demodulator, volume, mute, attenuator
// and power) and the band at the moment of scene time being rendered.
//
// Mono, 48 000 samples per second, signed 16 bit. The renderer keeps its
// own sample clock: sample k is the sound at scene time
// startSeconds + k / 48000, whatever the size of the blocks it is pulled in,
// and the same seed gives the same samples.
//
// How the receiver hears (the rules the renderer follows):
//
// - AM (demodulator 0x5F) and FM (0x60, 0x61) hear the stations whose band
//   holds the frequency the receiver is tuned to and that are heard in one
//   of the demodulator's modes. AM passes each station's programme at a
//   loudness its carrier's level sets; FM hears the strongest only, with a
//   loud hiss where there is no carrier that quietens as the carrier rises
//   above the floor.
// - The product detector (0x5E: CW and both sidebands) mixes the last IF
//   (455 kHz) with the BFO. A carrier at f reaches the last IF at
//   455 kHz + c + s (f - t), t the frequency the synthesizer words tune, s
//   -1 where the LO runs above the station (at or above the model's
//   crossover: the mixing turns the spectrum over) and +1 below it, c the
//   IF offset of the path (0 on the first models, whose BFO tunes CW
//   directly; 2450 Hz where the first series' sideband filter sits; 13 kHz
//   on the path that the IF shift tunes). The note heard is the distance
//   between that IF and the BFO. The program folds its synthesizer's step
//   error and the crossover's turn into the BFO value so that, in the
//   receiver's own terms, a CW carrier at f tuned at F with BFO offset b
//   sounds at |f - F + b| Hz: a positive offset raises the note of a
//   carrier above the tuned frequency and lowers that of one below it, on
//   either side of the crossover.
//   Which sideband passes follows from where the BFO sits against the IF
//   filter's centre; a BFO at the centre is CW and hears both sides. A
//   sideband voice mistuned by D Hz comes out D Hz higher or lower.
// - The noise floor is a hiss; an AGC holds the sound of strong stations.
// - Volume 1..31 spans 40 dB in equal steps (31 loudest); volume 0, mute,
//   and the power off (on the card; the external unit has no power switch)
//   are silence. The attenuator takes 20 meter units off the band, signal
//   and noise alike, and the sound comes out at least 6 dB lower.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/band_view.h"
#include "sim/sound_source.h"

namespace tess::sim {

class Controller;

struct SoundSetup {
  double startSeconds = 0;  // scene time of the first sample
  uint64_t seed = 1;        // the hiss and the voices
  bool switchable = true;   // false on the external unit: no power switch
};

// The part of the receiver's state that its sound depends on, as a plain
// copy: what the renderer reads once per millisecond of sound.
struct SoundState {
  uint16_t modelCode = 0;
  uint8_t demodulator = 0x5F;
  uint8_t volume = 0;
  bool mute = false;
  bool atten = false;
  bool power = false;
  std::vector<double> tunedHz;  // Controller::TunedHz
  std::optional<double> bfoHz;  // Controller::BfoHz
};

SoundState SoundStateOf(const Controller& controller);

// The receiver's sound state handed from the thread that owns the receiver
// (which publishes a copy after each operation) to a sound thread (which
// takes the latest copy): the sound never waits for an operation, and an
// operation's intermediate states are never heard.
class SoundStateCell {
 public:
  void Publish(const Controller& controller) { Set(SoundStateOf(controller)); }
  void Set(SoundState state);
  void Get(SoundState* out) const;

 private:
  mutable std::mutex mutex_;
  SoundState state_;
};

class Sound {
 public:
  static constexpr uint32_t kSampleRate = 48000;

  // Fills in the receiver's state for the next millisecond of sound.
  using StateReader = std::function<void(SoundState*)>;

  // Both must outlive the renderer. The controller's state is read as the
  // sound goes: a change shows from the next millisecond of sound. On the
  // controller's own thread only.
  Sound(const Controller& controller, const BandView& band, const SoundSetup& setup = SoundSetup());
  // The state from `read` (e.g. a SoundStateCell's Get), on any thread.
  Sound(StateReader read, const BandView& band, const SoundSetup& setup = SoundSetup());
  ~Sound();
  Sound(const Sound&) = delete;
  Sound& operator=(const Sound&) = delete;

  // Writes the next `samples` samples to `out` and returns how many were
  // written (always `samples`).
  size_t Render(int16_t* out, size_t samples);

  // Scene time of the next sample, and how many samples were rendered.
  double SceneSeconds() const;
  uint64_t SamplesRendered() const { return rendered_; }

 private:
  // The sound is worked out in blocks of one millisecond of the renderer's
  // own clock; Render hands them out in whatever slices it is asked for.
  static constexpr size_t kBlock = 48;
  struct Heard;
  void RenderBlock();

  StateReader read_;
  SoundState state_;
  const BandView& band_;
  SoundSetup setup_;
  uint64_t rendered_ = 0;
  uint64_t blocks_ = 0;
  int16_t block_[kBlock] = {};
  size_t blockUsed_ = kBlock;

  std::map<uint64_t, std::unique_ptr<Heard>> heard_;
  std::vector<HeardStation> near_;
  SoundRandom hissRandom_;
  double hissState_ = 0;
  double hissGain_ = 0;
  std::complex<double> scratch_[kBlock];
  double mix_[kBlock] = {};
};

}  // namespace tess::sim
