#include "synth/synth_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace spieluhr {

double PcTimerHz(uint16_t hz) {
  if (hz == 0) return 0;
  return static_cast<double>(kPcTimerHz) / static_cast<double>(kPcTimerHz / hz);
}

SynthDevice::SynthDevice(SampleSink& sink, uint32_t sampleRate, int volumePercent)
    : sink_(sink),
      step_(BandLimitedStep::Get()),
      rate_(sampleRate),
      // One step below full scale leaves room for the rounding of the corrections.
      amplitude_(static_cast<int16_t>(std::floor(32766.0 / step_.WavePeak() *
                                                 std::clamp(volumePercent, 0, 100) / 100.0))) {}

void SynthDevice::StartTone(uint16_t hz) {
  if (hz <= kHighestInaudibleHz) return;
  double pitch = PcTimerHz(hz);
  if (pitch * 2 >= static_cast<double>(rate_)) {
    StopTone();
    return;
  }
  sounding_ = true;
  soundingHz_ = pitch;
  halfPeriodFrames_ = static_cast<double>(rate_) / (2 * pitch);
  toneStartFrame_ = framesWritten_;
  edgesDone_ = 0;
  MoveLevelTo(amplitude_);
}

void SynthDevice::StopTone() {
  sounding_ = false;
  MoveLevelTo(0);
}

void SynthDevice::MoveLevelTo(int16_t level) {
  // A change of level between notes is an edge like any other: its ring runs on into the next note or rest.
  if (level != level_) AddEdge(0, 0, static_cast<float>(level - level_));
  level_ = level;
}

void SynthDevice::AddEdge(std::size_t position, double offset, float height) {
  step_.AddCorrection(corrections_.data() + position, offset, height);
  pendingEnd_ = std::max(pendingEnd_, position + kStepResidualLength);
}

void SynthDevice::WaitMs(uint16_t ms) {
  elapsedMs_ += ms;
  uint64_t target = elapsedMs_ * rate_ / 1000;
  while (framesWritten_ < target) {
    auto count = static_cast<std::size_t>(std::min<uint64_t>(target - framesWritten_, kBlockFrames));
    RenderBlock(count);
    sink_.WriteFrames(block_.data(), count);
    framesWritten_ += count;
  }
}

void SynthDevice::ApplyCorrections(std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    float value = static_cast<float>(block_[i]) + corrections_[i];
    corrections_[i] = 0;
    value = std::clamp(value + (value < 0 ? -0.5f : 0.5f), -32768.0f, 32767.0f);
    block_[i] = static_cast<int16_t>(value);
  }
}

void SynthDevice::RenderBlock(std::size_t count) {
  // Corrections already applied up to here; the range [applied, pendingEnd_) holds edge tails.
  std::size_t applied = 0;
  std::size_t position = 0;
  while (sounding_ && position < count) {
    // Edge n of the tone lies at toneStart + n * halfPeriod frames (the first, n = 1, falls high to low).
    double edge = static_cast<double>(static_cast<int64_t>(toneStartFrame_) - static_cast<int64_t>(framesWritten_)) +
                  static_cast<double>(edgesDone_ + 1) * halfPeriodFrames_;
    double firstAfter = std::ceil(edge);
    std::size_t runEnd = firstAfter >= static_cast<double>(count) ? count : static_cast<std::size_t>(firstAfter);
    std::fill(block_.begin() + static_cast<std::ptrdiff_t>(position),
              block_.begin() + static_cast<std::ptrdiff_t>(runEnd), level_);
    position = runEnd;
    if (position >= count) break;
    // The edge: samples from here on take the other level, and the step's tail corrects them.
    if (pendingEnd_ <= position) {
      ApplyCorrections(applied, pendingEnd_);
      applied = position;
    }
    auto next = static_cast<int16_t>(-level_);
    AddEdge(position, firstAfter - edge, static_cast<float>(next - level_));
    level_ = next;
    ++edgesDone_;
  }
  if (!sounding_) std::memset(block_.data(), 0, count * sizeof(int16_t));
  ApplyCorrections(applied, std::min(pendingEnd_, count));
  // Move the tails that reach into the next block to its start.
  if (pendingEnd_ > count) {
    std::size_t carried = pendingEnd_ - count;
    std::memmove(corrections_.data(), corrections_.data() + count, carried * sizeof(float));
    std::fill(corrections_.begin() + static_cast<std::ptrdiff_t>(carried),
              corrections_.begin() + static_cast<std::ptrdiff_t>(pendingEnd_), 0.0f);
    pendingEnd_ = carried;
  } else {
    pendingEnd_ = 0;
  }
}

}  // namespace spieluhr
