#pragma once
// Small measurements on captured samples for the tests of the sound backends.

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "synth/fft.h"

namespace spieluhr::testing {

/// Rising zero crossings in `samples`.
inline int RisingCrossings(const std::vector<int16_t>& samples) {
  int count = 0;
  for (std::size_t i = 1; i < samples.size(); ++i)
    if (samples[i - 1] < 0 && samples[i] >= 0) ++count;
  return count;
}

/// The pitch of a steady square wave, from the first and last rising crossing (interpolated).
inline double MeasuredHz(const std::vector<int16_t>& samples, uint32_t rate) {
  double first = -1;
  double last = -1;
  int periods = -1;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      double at = static_cast<double>(i - 1) +
                  static_cast<double>(-samples[i - 1]) / static_cast<double>(samples[i] - samples[i - 1]);
      if (first < 0) first = at;
      last = at;
      ++periods;
    }
  }
  if (periods <= 0) return 0;
  return periods * static_cast<double>(rate) / (last - first);
}

/// Power spectrum of `samples` under a Blackman-Harris window; size a power of two, bins 0..size/2.
inline std::vector<double> PowerSpectrum(const std::vector<int16_t>& samples) {
  const std::size_t n = samples.size();
  std::vector<std::complex<double>> a(n);
  for (std::size_t i = 0; i < n; ++i) {
    double w = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
    double window = 0.35875 - 0.48829 * std::cos(w) + 0.14128 * std::cos(2 * w) - 0.01168 * std::cos(3 * w);
    a[i] = samples[i] * window;
  }
  Fft(a, false);
  std::vector<double> power(n / 2 + 1);
  for (std::size_t i = 0; i <= n / 2; ++i) power[i] = std::norm(a[i]);
  return power;
}

/// Energy outside the odd harmonics of `hz` below `limitHz`, in dB relative to all the energy there.
inline double AliasLevelDb(const std::vector<int16_t>& samples, uint32_t rate, double hz, double limitHz) {
  std::vector<double> power = PowerSpectrum(samples);
  const double binHz = static_cast<double>(rate) / static_cast<double>(samples.size());
  constexpr double kHarmonicHalfWidthBins = 6;  // the window's main lobe and a little leakage
  double total = 0;
  double alias = 0;
  for (auto bin = static_cast<std::size_t>(kHarmonicHalfWidthBins); bin < power.size(); ++bin) {
    double f = static_cast<double>(bin) * binHz;
    if (f > limitHz) break;
    total += power[bin];
    double harmonic = std::round((f / hz - 1) / 2) * 2 + 1;
    if (harmonic < 1) harmonic = 1;
    if (std::abs(f - harmonic * hz) > kHarmonicHalfWidthBins * binHz) alias += power[bin];
  }
  return 10 * std::log10(alias / total);
}

}  // namespace spieluhr::testing
