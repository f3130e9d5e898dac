#pragma once
// The correction that turns an ideal step into a band-limited one: a minimum-phase
// step (it starts at the edge and has no pre-ringing), so a square wave built from
// it is causal and each edge only touches the samples after it.

#include <array>
#include <cstddef>

namespace spieluhr {

/// Samples after an edge that the correction reaches.
inline constexpr std::size_t kStepResidualLength = 32;
/// Sub-sample positions tabulated between two samples.
inline constexpr std::size_t kStepResidualPhases = 64;

/// Band-limited step minus ideal step, for a unit step, at sample offsets k + p / kStepResidualPhases after the edge.
class BandLimitedStep {
 public:
  /// The table, built once on first use.
  static const BandLimitedStep& Get();

  /// Adds `height` times the correction for an edge `offset` (0..1) samples before out[0] to out[0..length).
  void AddCorrection(float* out, double offset, float height) const;
  /// The step's total variation: no run of edges between levels of at most 1 reaches higher.
  double WavePeak() const { return wavePeak_; }

 private:
  BandLimitedStep();
  // One row per phase, plus one for interpolating past the last phase.
  std::array<std::array<float, kStepResidualLength>, kStepResidualPhases + 1> rows_{};
  double wavePeak_ = 1;
};

}  // namespace spieluhr
