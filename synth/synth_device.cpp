#include "synth/synth_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace spieluhr {

namespace {

// Samples filled together: two lanes, which the scratch past a block holds.
constexpr std::size_t kFillWidth = 2 * kSampleLane;
static_assert(kFillWidth <= kRenderScratchFrames + 1, "a fill's overrun stays in the scratch");

// Fills `count` samples with `level`, kFillWidth at a time: up to kFillWidth - 1 more are written past them.
void FillRun(int16_t* __restrict samples, std::size_t count, int16_t level) {
  for (std::size_t i = 0; i < count; i += kFillWidth, samples += kFillWidth)
    for (std::size_t k = 0; k < kFillWidth; ++k) samples[k] = level;
}

}  // namespace

SynthDevice::SynthDevice(SampleSink& sink, uint32_t sampleRate, int volumePercent)
    : sink_(sink),
      step_(BandLimitedStep::Get()),
      loops_(FastestSampleLoops()),
      rate_(sampleRate),
      // One step below full scale leaves room for the rounding of the corrections.
      amplitude_(
          static_cast<int16_t>(std::floor(32766.0 / step_.WavePeak() * std::clamp(volumePercent, 0, 100) / 100.0))) {}

void SynthDevice::StartTone(uint16_t hz) {
  if (hz <= kHighestInaudibleHz) return;
  double pitch = PcTimerHz(hz);
  if (pitch * 2 >= static_cast<double>(rate_)) {
    StopTone();
    return;
  }
  // The same pitch again at the moment the last tone stopped goes on as one tone, its period unbroken.
  bool goesOn = stoppedLevel_ != 0 && stoppedAtMs_ == elapsedMs_ && pitch == soundingHz_;
  sounding_ = true;
  if (goesOn) {
    MoveLevelTo(stoppedLevel_);
    stoppedLevel_ = 0;
    return;
  }
  soundingHz_ = pitch;
  halfPeriodFrames_ = static_cast<double>(rate_) / (2 * pitch);
  toneStartFrame_ = framesWritten_;
  edgesDone_ = 0;
  MoveLevelTo(amplitude_);
}

void SynthDevice::StopTone() {
  if (sounding_) {
    stoppedLevel_ = level_;
    stoppedAtMs_ = elapsedMs_;
  }
  sounding_ = false;
  MoveLevelTo(0);
}

void SynthDevice::MoveLevelTo(int16_t level) {
  // A change of level between notes is an edge like any other: its ring runs on into the next note or rest.
  if (level != level_) AddEdge(0, step_.PhaseAt(0), static_cast<float>(level - level_));
  level_ = level;
}

void SynthDevice::AddEdge(std::size_t position, const StepPhase& phase, float height) {
  loops_.addStep(corrections_.data() + position, phase, height);
  pendingEnd_ = std::max(pendingEnd_, position + kStepResidualLength);
}

void SynthDevice::WaitMs(uint16_t ms) {
  elapsedMs_ += ms;
  uint64_t target = elapsedMs_ * rate_ / 1000;
  while (framesWritten_ < target) {
    auto count = static_cast<std::size_t>(std::min<uint64_t>(target - framesWritten_, kBlockFrames));
    int16_t* room = sink_.RenderRoom(count);
    samples_ = room != nullptr ? room : block_.data();
    RenderBlock(count);
    sink_.WriteFrames(samples_, count);
    framesWritten_ += count;
  }
}

void SynthDevice::ApplyCorrections(std::size_t from, std::size_t to) {
  if (to <= from) return;
  // Past the pending tails the last lane may reach beyond `to`; where a tail runs on past it, it stops there.
  std::size_t lanes = (pendingEnd_ <= to ? to - from + kSampleLane - 1 : to - from) / kSampleLane;
  loops_.applyCorrections(samples_ + from, corrections_.data() + from, lanes);
  for (std::size_t i = from + lanes * kSampleLane; i < to; ++i) {
    samples_[i] = CorrectedSample(samples_[i], corrections_[i]);
    corrections_[i] = 0;
  }
}

void SynthDevice::RenderBlock(std::size_t count) {
  // Corrections are applied up to here; [applied, pendingEnd_) holds edge tails when it is not empty.
  std::size_t applied = 0;
  std::size_t position = 0;
  // Edge n of the tone lies at toneStart + n * halfPeriod frames (the first, n = 1, falls high to low); the
  // frames are counted from the block's start, in signed integers, which convert to doubles in one step.
  const auto toneStart =
      static_cast<double>(static_cast<int64_t>(toneStartFrame_) - static_cast<int64_t>(framesWritten_));
  auto edgeAt = [&](int64_t n) { return toneStart + static_cast<double>(n) * halfPeriodFrames_; };
  // ceil(edge) for an edge within a few blocks of here (above -1): the truncation, one up below the edge.
  auto firstFrameAfter = [](double edge) {
    auto frame = static_cast<int64_t>(edge);
    return static_cast<double>(frame) < edge ? frame + 1 : frame;
  };
  auto n = static_cast<int64_t>(edgesDone_) + 1;
  double edge = edgeAt(n);
  int64_t edgeFrame = firstFrameAfter(edge);
  while (sounding_ && position < count) {
    std::size_t runEnd = edgeFrame >= static_cast<int64_t>(count) ? count : static_cast<std::size_t>(edgeFrame);
    FillRun(samples_ + position, runEnd - position, level_);
    position = runEnd;
    if (position >= count) break;
    // The edge: samples from here on take the other level, and the step's tail corrects them.
    if (pendingEnd_ <= position) {
      ApplyCorrections(applied, pendingEnd_);
      applied = position;
    }
    auto next = static_cast<int16_t>(-level_);
    auto height = static_cast<float>(next - level_);
    StepPhase phase = step_.PhaseAt(static_cast<double>(edgeFrame) - edge);
    ++edgesDone_;
    edge = edgeAt(++n);
    edgeFrame = firstFrameAfter(edge);
    // A tail that no other reaches, before the next edge and in this block: its samples are the level and it.
    std::size_t tailEnd = position + kStepResidualLength;
    if (pendingEnd_ <= position && tailEnd <= count && edgeFrame >= static_cast<int64_t>(tailEnd)) {
      loops_.writeStep(samples_ + position, phase, height, next);
      position = applied = tailEnd;
    } else {
      AddEdge(position, phase, height);
    }
    level_ = next;
  }
  if (!sounding_) std::memset(samples_, 0, count * sizeof(int16_t));
  ApplyCorrections(applied, std::min(pendingEnd_, count));
  // Move the tails that reach into the next block to its start.
  if (pendingEnd_ > count) {
    std::size_t carried = pendingEnd_ - count;
    std::memmove(corrections_.data(), corrections_.data() + count, carried * sizeof(float));
    // The block's own corrections were cleared as they were applied; the carried ones' old places are left.
    std::fill(corrections_.begin() + static_cast<std::ptrdiff_t>(std::max(carried, count)),
              corrections_.begin() + static_cast<std::ptrdiff_t>(pendingEnd_), 0.0f);
    pendingEnd_ = carried;
  } else {
    pendingEnd_ = 0;
  }
}

}  // namespace spieluhr
