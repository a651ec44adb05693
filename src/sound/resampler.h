// A rational resampler from a capture device's rate to 48 000 samples/s:
// polyphase windowed sinc (Kaiser window, beta 8, 32 taps per phase), the
// cut-off at 90 % of the lower rate's Nyquist frequency. 44 100 -> 48 000 is
// 160/147: 160 phases of 32 taps. The filter delays the sound by half its
// length, 16 input samples (0.36 ms at 44.1 kHz).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tess::sound {

class Resampler {
 public:
  static constexpr size_t kTaps = 32;
  static constexpr uint32_t kMaxPhases = 4096;

  // False when the ratio needs more than kMaxPhases phases (a rate such as
  // 47 999) or a rate is 0; the resampler is then unusable.
  bool Configure(uint32_t inRate, uint32_t outRate);
  bool passthrough() const { return up_ == down_; }

  // At most how many output samples `inCount` input samples can make.
  size_t MaxOutput(size_t inCount) const;

  // Feeds `count` input samples and writes the output to `out` (room for
  // MaxOutput(count)); returns how many were written. State carries over
  // from call to call.
  size_t Process(const int16_t* in, size_t count, int16_t* out);

  // Forgets the history (after a gap in the input).
  void Reset();

 private:
  uint32_t up_ = 1, down_ = 1;     // out/in = up_/down_
  std::vector<float> coeffs_;      // [phase][tap], kTaps per phase
  std::vector<float> history_;     // the last kTaps inputs, newest last
  uint64_t phase_ = 0;             // position of the next output, in up-sampled steps
                                   // beyond the newest input
};

}  // namespace tess::sound
