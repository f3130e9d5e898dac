#include "synth/synth_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace spieluhr {

namespace {

// Samples taken together: loops over this many compile to wide loads and stores.
constexpr std::size_t kLane = 8;

// A level plus its correction, rounded half away from zero. An int16 level without correction stays as it is.
int16_t CorrectedSample(int16_t level, float correction) {
  float value = static_cast<float>(level) + correction;
  value = std::clamp(value + (value < 0 ? -0.5f : 0.5f), -32768.0f, 32767.0f);
  return static_cast<int16_t>(value);
}

void ApplyCorrectionLanes(int16_t* __restrict samples, float* __restrict corrections, std::size_t lanes) {
  for (std::size_t lane = 0; lane < lanes; ++lane, samples += kLane, corrections += kLane) {
#if defined(__SSE2__)
    // CorrectedSample for eight at once: half away from zero is half with the value's sign (-0 rounds to 0
    // either way), and the clamp is a maximum and a minimum, the values never being NaN.
    const __m128 half = _mm_set1_ps(0.5f), sign = _mm_set1_ps(-0.0f);
    const __m128 lowest = _mm_set1_ps(-32768.0f), highest = _mm_set1_ps(32767.0f);
    __m128i levels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples));
    __m128i wide[2] = {_mm_srai_epi32(_mm_unpacklo_epi16(levels, levels), 16),
                       _mm_srai_epi32(_mm_unpackhi_epi16(levels, levels), 16)};
    for (int part = 0; part < 2; ++part) {
      __m128 value = _mm_add_ps(_mm_cvtepi32_ps(wide[part]), _mm_loadu_ps(corrections + 4 * part));
      value = _mm_add_ps(value, _mm_or_ps(half, _mm_and_ps(value, sign)));
      wide[part] = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(value, lowest), highest));
      _mm_storeu_ps(corrections + 4 * part, _mm_setzero_ps());
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(samples), _mm_packs_epi32(wide[0], wide[1]));
#else
    for (std::size_t k = 0; k < kLane; ++k) {
      samples[k] = CorrectedSample(samples[k], corrections[k]);
      corrections[k] = 0;
    }
#endif
  }
}

// Fills `count` samples with `level` in whole lanes: up to kLane - 1 more are written past them.
void FillLanes(int16_t* __restrict samples, std::size_t count, int16_t level) {
  for (std::size_t i = 0; i < count; i += kLane, samples += kLane)
    for (std::size_t k = 0; k < kLane; ++k) samples[k] = level;
}

}  // namespace

SynthDevice::SynthDevice(SampleSink& sink, uint32_t sampleRate, int volumePercent)
    : sink_(sink),
      step_(BandLimitedStep::Get()),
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
    int16_t* room = sink_.RenderRoom(count);
    samples_ = room != nullptr ? room : block_.data();
    RenderBlock(count);
    sink_.WriteFrames(samples_, count);
    framesWritten_ += count;
  }
}

void SynthDevice::ApplyCorrections(std::size_t from, std::size_t to) {
  // Past the pending tails the last lane may reach beyond `to`; where a tail runs on past it, it stops there.
  std::size_t lanes = (pendingEnd_ <= to ? to - from + kLane - 1 : to - from) / kLane;
  ApplyCorrectionLanes(samples_ + from, corrections_.data() + from, lanes);
  for (std::size_t i = from + lanes * kLane; i < to; ++i) {
    samples_[i] = CorrectedSample(samples_[i], corrections_[i]);
    corrections_[i] = 0;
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
    // ceil(edge) for an edge within a few blocks of here (above -1): the truncation, one up below the edge.
    auto firstAfter = static_cast<double>(static_cast<int64_t>(edge));
    if (firstAfter < edge) firstAfter += 1;
    std::size_t runEnd = firstAfter >= static_cast<double>(count) ? count : static_cast<std::size_t>(firstAfter);
    FillLanes(samples_ + position, runEnd - position, level_);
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
  if (!sounding_) std::memset(samples_, 0, count * sizeof(int16_t));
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
