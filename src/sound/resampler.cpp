#include "sound/resampler.h"

#include <cmath>
#include <numeric>

namespace tess::sound {
namespace {

double BesselI0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 50; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < 1e-12 * sum) break;
  }
  return sum;
}

int16_t Saturate(float v) {
  if (!(v > -32768.0f)) return v != v ? int16_t{0} : int16_t{-32768};
  if (v >= 32767.0f) return int16_t{32767};
  return static_cast<int16_t>(std::lrint(v));
}

}  // namespace

bool Resampler::Configure(uint32_t inRate, uint32_t outRate) {
  if (inRate == 0 || outRate == 0) return false;
  const uint32_t g = std::gcd(inRate, outRate);
  const uint32_t up = outRate / g, down = inRate / g;
  if (up > kMaxPhases) return false;
  up_ = up;
  down_ = down;
  coeffs_.assign(size_t{up_} * kTaps, 0.0f);
  // The prototype filter runs at inRate * up; its cut-off is a fraction of
  // the lower of the two rates.
  const double lower = std::min(inRate, outRate);
  const double fc = 0.45 * lower / (double(inRate) * up_);  // cycles per up-sampled step
  const double length = double(up_) * kTaps;
  const double beta = 8.0;
  const double i0beta = BesselI0(beta);
  for (uint32_t p = 0; p < up_; ++p) {
    for (size_t j = 0; j < kTaps; ++j) {
      // Tap j of phase p is the prototype at n = p + j*up, centred.
      const double n = double(p) + double(j) * up_;
      const double t = n - (length - 1) / 2.0;
      const double x = 2.0 * fc * t;
      const double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
      const double r = 2.0 * n / (length - 1) - 1.0;
      const double w = BesselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0beta;
      const double h = 2.0 * fc * sinc * w * up_;
      coeffs_[size_t{p} * kTaps + j] = float(h);
    }
  }
  history_.assign(kTaps, 0.0f);
  phase_ = 0;
  return true;
}

size_t Resampler::MaxOutput(size_t inCount) const {
  return inCount * up_ / down_ + 2;
}

void Resampler::Reset() {
  std::fill(history_.begin(), history_.end(), 0.0f);
  phase_ = 0;
}

size_t Resampler::Process(const int16_t* in, size_t count, int16_t* out) {
  if (passthrough()) {
    std::copy(in, in + count, out);
    return count;
  }
  size_t written = 0;
  for (size_t i = 0; i < count; ++i) {
    // Shift the newest input in (kTaps is small: a move is cheaper than a
    // ring's index arithmetic in the inner loop).
    std::move(history_.begin() + 1, history_.end(), history_.begin());
    history_.back() = float(in[i]);
    // Outputs fall at up-sampled positions m*down; those between this input
    // (position 0 .. up-1 after it) are made now.
    while (phase_ < up_) {
      const float* h = &coeffs_[phase_ * kTaps];
      float acc = 0.0f;
      // history_[kTaps-1-j] is x[newest - j].
      for (size_t j = 0; j < kTaps; ++j) acc += history_[kTaps - 1 - j] * h[j];
      out[written++] = Saturate(acc);
      phase_ += down_;
    }
    phase_ -= up_;
  }
  return written;
}

}  // namespace tess::sound
