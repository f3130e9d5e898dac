#pragma once
// The tone generator as samples: a band-limited square wave at the pitch the PC
// timer would really give, on a clock of samples that never drifts. Shared by the
// sound card and the file renderers.

#include <array>
#include <cstddef>
#include <cstdint>

#include "music/pitch.h"
#include "score/defaults.h"
#include "score/platform.h"
#include "synth/band_limited_step.h"
#include "synth/sample_loops.h"

namespace spieluhr {

/// Where the samples go: mono, 16-bit.
class SampleSink {
 public:
  virtual ~SampleSink() = default;
  /// Takes `count` frames; may block (a sound card) and may throw ProgramEnd.
  virtual void WriteFrames(const int16_t* frames, std::size_t count) = 0;
  /// Where the next `count` frames may be rendered, followed by kRenderScratchFrames of scratch, so that
  /// WriteFrames takes them where they are; null for a sink that copies them.
  virtual int16_t* RenderRoom(std::size_t /*count*/) { return nullptr; }
};

/// Frames past a rendered block that the synthesizer may overwrite.
inline constexpr std::size_t kRenderScratchFrames = kStepResidualLength;

class SynthDevice final : public ToneDevice {
 public:
  /// Frames rendered per write to the sink.
  static constexpr std::size_t kBlockFrames = 4096;

  SynthDevice(SampleSink& sink, uint32_t sampleRate, int volumePercent = kDefaultVolumePercent);

  /// Starts the square wave with a band-limited rise to its high level; 18 Hz or less changes nothing, half the rate or
  /// more is silence.
  void StartTone(uint16_t hz) override;
  void StopTone() override;
  /// Writes the frames from the clock's current millisecond to `ms` later, rounded down to whole frames.
  void WaitMs(uint16_t ms) override;

  /// Milliseconds of the tune so far.
  uint64_t ElapsedMs() const { return elapsedMs_; }
  /// Frames handed to the sink so far: floor(ElapsedMs() * rate / 1000).
  uint64_t FramesWritten() const { return framesWritten_; }
  /// The pitch now sounding in Hz; 0 when silent.
  double SoundingHz() const { return sounding_ ? soundingHz_ : 0; }
  /// Level of the square wave between its edges: at 100% the highest the band-limited wave can reach fits.
  int16_t Amplitude() const { return amplitude_; }

 private:
  void RenderBlock(std::size_t count);
  void ApplyCorrections(std::size_t from, std::size_t to);
  /// Moves the level at the current frame to `level`, band-limited.
  void MoveLevelTo(int16_t level);
  /// Adds the correction of an edge of `height` at `phase` before block frame `position`.
  void AddEdge(std::size_t position, const StepPhase& phase, float height);

  SampleSink& sink_;
  const BandLimitedStep& step_;
  const SampleLoops& loops_;
  uint32_t rate_;
  int16_t amplitude_;
  uint64_t elapsedMs_ = 0;
  uint64_t framesWritten_ = 0;

  bool sounding_ = false;
  double soundingHz_ = 0;
  double halfPeriodFrames_ = 0;
  uint64_t toneStartFrame_ = 0;
  uint64_t edgesDone_ = 0;    ///< edges of the current tone already rendered
  int16_t level_ = 0;         ///< the ideal wave's level now: +amplitude, -amplitude, or 0 in a rest
  int16_t stoppedLevel_ = 0;  ///< the level the last tone stopped at; 0 once another tone or a wait followed
  uint64_t stoppedAtMs_ = 0;

  // The block's samples where the sink has no room for them; the frames past a block are scratch for the
  // wide stores that overrun a run's end.
  std::array<int16_t, kBlockFrames + kRenderScratchFrames> block_{};
  int16_t* samples_ = block_.data();  ///< where the block being rendered goes
  // Corrections for the block and the edge tails that reach past it; zero outside [0, pendingEnd_).
  std::array<float, kBlockFrames + kStepResidualLength> corrections_{};
  std::size_t pendingEnd_ = 0;
};

}  // namespace spieluhr
