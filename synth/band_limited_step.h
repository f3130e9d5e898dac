#pragma once
// The correction that turns an ideal step into a band-limited one: a minimum-phase
// step (it starts at the edge and has no pre-ringing), so a square wave built from
// it is causal and each edge only touches the samples after it.

#include <array>
#include <cstddef>

#include "synth/sample_loops.h"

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

  /// The phase of an edge `offset` (0..1) samples before the first sample its correction reaches.
  StepPhase PhaseAt(double offset) const;
  /// The step's total variation: no run of edges between levels of at most 1 reaches higher.
  double WavePeak() const { return wavePeak_; }

 private:
  BandLimitedStep();
  // One row per phase, plus one for interpolating past the last phase; and each row's rise to the next.
  std::array<std::array<float, kStepResidualLength>, kStepResidualPhases + 1> rows_{};
  std::array<std::array<float, kStepResidualLength>, kStepResidualPhases> rises_{};
  double wavePeak_ = 1;
};

}  // namespace spieluhr
