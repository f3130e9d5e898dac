#include "synth/band_limited_step.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "synth/fft.h"

namespace spieluhr {

namespace {

using Complex = std::complex<double>;

// Cutoff as a fraction of half the sample rate: the window's transition band ends near it.
constexpr double kCutoff = 0.84;
constexpr std::size_t kFftSize = 16384;

// Blackman-windowed sinc over kStepResidualLength samples, oversampled, made minimum-phase by the real cepstrum.
std::vector<double> MinimumPhaseImpulse(std::size_t points) {
  std::vector<Complex> a(kFftSize);
  const double half = static_cast<double>(points - 1) / 2;
  for (std::size_t i = 0; i < points; ++i) {
    double x = (static_cast<double>(i) - half) / static_cast<double>(kStepResidualPhases);
    double arg = std::numbers::pi * kCutoff * x;
    double sinc = arg == 0 ? 1 : std::sin(arg) / arg;
    double w = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(points - 1);
    double window = 0.42 - 0.5 * std::cos(w) + 0.08 * std::cos(2 * w);
    a[i] = sinc * window;
  }
  Fft(a, false);
  for (Complex& x : a) x = std::log(std::max(std::abs(x), 1e-12));
  Fft(a, true);
  for (std::size_t i = 1; i < kFftSize / 2; ++i) a[i] *= 2;
  for (std::size_t i = kFftSize / 2 + 1; i < kFftSize; ++i) a[i] = 0;
  Fft(a, false);
  for (Complex& x : a) x = std::exp(x);
  Fft(a, true);
  std::vector<double> impulse(points);
  for (std::size_t i = 0; i < points; ++i) impulse[i] = a[i].real();
  return impulse;
}

}  // namespace

const BandLimitedStep& BandLimitedStep::Get() {
  static const BandLimitedStep table;
  return table;
}

BandLimitedStep::BandLimitedStep() {
  const std::size_t points = kStepResidualLength * kStepResidualPhases + 1;
  std::vector<double> impulse = MinimumPhaseImpulse(points);
  std::vector<double> step(points);
  double sum = 0;
  for (std::size_t i = 0; i < points; ++i) step[i] = sum += impulse[i];
  for (double& x : step) x /= sum;
  // An offset of p/phases before the sample means the sample sits p/phases after the edge.
  for (std::size_t p = 0; p <= kStepResidualPhases; ++p)
    for (std::size_t k = 0; k < kStepResidualLength; ++k)
      rows_[p][k] = static_cast<float>(step[k * kStepResidualPhases + p] - 1.0);
  for (std::size_t p = 0; p < kStepResidualPhases; ++p)
    for (std::size_t k = 0; k < kStepResidualLength; ++k) rises_[p][k] = rows_[p + 1][k] - rows_[p][k];
  // A wave of such steps is the sum of its levels times the step's rises and falls between the
  // edges' distances (summation by parts): with levels within ±1 it stays within their total.
  double before = 0;
  wavePeak_ = 0;
  for (std::size_t k = 0; k < kStepResidualLength; ++k) {
    for (std::size_t p = 0; p < kStepResidualPhases; ++p) {
      double value = 1.0 + static_cast<double>(rows_[p][k]);
      wavePeak_ += std::abs(value - before);
      before = value;
    }
  }
  wavePeak_ += std::abs(1.0 - before);
}

StepPhase BandLimitedStep::PhaseAt(double offset) const {
  double position = offset * kStepResidualPhases;
  // As int: a double converts to it, and back, in one instruction.
  constexpr auto kLastPhase = static_cast<int>(kStepResidualPhases) - 1;
  int phase = std::min(static_cast<int>(position), kLastPhase);
  auto weight = static_cast<float>(position - static_cast<double>(phase));
  auto row = static_cast<std::size_t>(phase);
  return StepPhase{rows_[row].data(), rises_[row].data(), weight};
}

}  // namespace spieluhr
