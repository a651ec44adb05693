// Measuring rendered sound: the Goertzel filter's power at one frequency,
// the frequency of the strongest tone in a range, and levels in dBFS.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace tess::test {

// Power of `count` samples from `samples` at `hz` (rate 48000), Hann
// windowed, normalised so a full-scale sine reads near 1.
inline double GoertzelPower(const int16_t* samples, size_t count, double hz, double rate = 48000.0) {
  const double w = 2.0 * std::numbers::pi * hz / rate;
  const double c = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < count; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(count));
    const double s0 = hann * samples[i] / 32768.0 + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  const double norm = static_cast<double>(count) / 4.0;
  return power / (norm * norm);
}

// The frequency in [lowHz, highHz] where the power peaks: a 5 Hz scan, then
// 0.1 Hz steps around the best.
inline double PeakHz(const std::vector<int16_t>& samples, double lowHz, double highHz) {
  double best = lowHz, bestPower = -1;
  for (double f = lowHz; f <= highHz; f += 5.0) {
    const double p = GoertzelPower(samples.data(), samples.size(), f);
    if (p > bestPower) bestPower = p, best = f;
  }
  const double centre = best;
  for (double f = centre - 5.0; f <= centre + 5.0; f += 0.1) {
    const double p = GoertzelPower(samples.data(), samples.size(), f);
    if (p > bestPower) bestPower = p, best = f;
  }
  return best;
}

inline double RmsDbfs(const std::vector<int16_t>& samples) {
  double sum = 0;
  for (int16_t s : samples) sum += static_cast<double>(s) * s;
  const double rms = std::sqrt(sum / static_cast<double>(samples.empty() ? 1 : samples.size())) / 32768.0;
  return rms > 0 ? 20.0 * std::log10(rms) : -200.0;
}

inline double PeakDbfs(const std::vector<int16_t>& samples) {
  int peak = 0;
  for (int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  return peak > 0 ? 20.0 * std::log10(peak / 32768.0) : -200.0;
}

}  // namespace tess::test
