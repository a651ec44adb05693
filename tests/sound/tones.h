// Test signals and their measurement: sine tones, DTMF digits, and the
// Goertzel filter that finds a tone's frequency in received samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace tess::sound::test {

inline std::vector<int16_t> Tone(double hz, double rate, size_t count, double amplitude = 8000.0) {
  std::vector<int16_t> out(count);
  for (size_t i = 0; i < count; ++i)
    out[i] = static_cast<int16_t>(std::lrint(amplitude * std::sin(2.0 * M_PI * hz * double(i) / rate)));
  return out;
}

// The power of `hz` in `x` (Goertzel, with a Hann window so that a
// neighbouring tone does not leak in).
inline double Goertzel(const int16_t* x, size_t n, double hz, double rate) {
  const double w = 2.0 * M_PI * hz / rate;
  const double c = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double win = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n - 1));
    const double s = double(x[i]) * win + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// The frequency between `lo` and `hi` with the most power, to 0.1 Hz.
inline double PeakFrequency(const std::vector<int16_t>& x, double lo, double hi, double rate = 48000.0) {
  double best = lo, bestPower = -1;
  for (double step : {1.0, 0.1}) {
    for (double f = lo; f <= hi; f += step) {
      const double p = Goertzel(x.data(), x.size(), f, rate);
      if (p > bestPower) {
        bestPower = p;
        best = f;
      }
    }
    lo = best - 1.0;
    hi = best + 1.0;
  }
  return best;
}

inline double Rms(const int16_t* x, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += double(x[i]) * double(x[i]);
  return n ? std::sqrt(sum / double(n)) : 0.0;
}

// DTMF: the row and column tones of the keypad.
inline constexpr double kDtmfRows[4] = {697, 770, 852, 941};
inline constexpr double kDtmfCols[4] = {1209, 1336, 1477, 1633};
inline constexpr char kDtmfKeys[4][5] = {"123A", "456B", "789C", "*0#D"};

// Each digit `toneMs` long, then `gapMs` of silence.
inline std::vector<int16_t> Dtmf(const std::string& digits, double rate = 48000, int toneMs = 80, int gapMs = 60) {
  std::vector<int16_t> out;
  for (char d : digits) {
    int r = -1, c = -1;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        if (kDtmfKeys[i][j] == d) r = i, c = j;
    const size_t n = size_t(rate * toneMs / 1000);
    for (size_t i = 0; i < n; ++i) {
      const double t = double(i) / rate;
      out.push_back(static_cast<int16_t>(
          std::lrint(6000 * std::sin(2 * M_PI * kDtmfRows[r] * t) + 6000 * std::sin(2 * M_PI * kDtmfCols[c] * t))));
    }
    out.insert(out.end(), size_t(rate * gapMs / 1000), int16_t{0});
  }
  return out;
}

// Decodes DTMF in 20 ms windows: a digit is the strongest row and column
// tone, each well above the others of its group, held for two windows;
// it is reported once until a window without a digit.
inline std::string DecodeDtmf(const std::vector<int16_t>& x, double rate = 48000) {
  const size_t win = size_t(rate / 50);
  std::string out;
  char last = 0, held = 0;
  int count = 0;
  for (size_t at = 0; at + win <= x.size(); at += win) {
    char key = 0;
    if (Rms(&x[at], win) > 500) {
      double rp[4], cp[4];
      int br = 0, bc = 0;
      for (int i = 0; i < 4; ++i) {
        rp[i] = Goertzel(&x[at], win, kDtmfRows[i], rate);
        cp[i] = Goertzel(&x[at], win, kDtmfCols[i], rate);
        if (rp[i] > rp[br]) br = i;
        if (cp[i] > cp[bc]) bc = i;
      }
      bool clear = true;
      for (int i = 0; i < 4; ++i) {
        if (i != br && rp[i] * 10 > rp[br]) clear = false;
        if (i != bc && cp[i] * 10 > cp[bc]) clear = false;
      }
      if (clear) key = kDtmfKeys[br][bc];
    }
    count = key == held ? count + 1 : 1;
    held = key;
    if (key && count == 2 && key != last) out += key;
    if (!key) last = 0;
    else if (count >= 2) last = key;
  }
  return out;
}

}  // namespace tess::sound::test
