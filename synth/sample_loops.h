#pragma once
// The synthesizer's inner loops: once in plain C++, and again on the vector
// registers of the processor running them. Every version gives the same samples,
// bit for bit: the same float operations in the same order, rounded the same way.

#include <cstddef>
#include <cstdint>
#include <span>

namespace spieluhr {

/// Samples the loops take together; counts given in lanes are multiples of it.
inline constexpr std::size_t kSampleLane = 8;

/// Where an edge falls between two tabulated phases of the band-limited step.
struct StepPhase {
  const float* row;   ///< the step's correction at the phase below, kStepResidualLength values
  const float* rise;  ///< the next phase's row minus this one
  float weight;       ///< how far towards the next phase, 0..1
};

/// A level plus its correction, rounded half away from zero and held to 16 bits, as every version rounds.
int16_t CorrectedSample(int16_t level, float correction);

/// One version of the inner loops.
struct SampleLoops {
  const char* name;
  /// out[k] += height * (row[k] + weight * rise[k]) for the step's length.
  void (*addStep)(float* out, const StepPhase& phase, float height);
  /// Adds each correction to its sample, rounded half away from zero and held to 16 bits, and clears it.
  void (*applyCorrections)(int16_t* samples, float* corrections, std::size_t lanes);
  /// The step's length of samples at `level` with the step's correction alone, rounded as applyCorrections does:
  /// the samples after an edge that no other edge's correction reaches.
  void (*writeStep)(int16_t* out, const StepPhase& phase, float height, int16_t level);
};

/// The versions this processor runs: the plain one first, the fastest last.
std::span<const SampleLoops> RunnableSampleLoops();

/// The fastest version this processor runs.
const SampleLoops& FastestSampleLoops();

}  // namespace spieluhr
