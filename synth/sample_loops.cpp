/*
 * Adds the band-limited step's corrections to 16-bit samples, in plain C++ and, on x86-64, in
 * vector versions. Adding a step sums scaled table rows into a float buffer; applying corrections
 * rounds that buffer into the samples and zeroes it for reuse; writing a step does both at once
 * for a tail that stands alone. The versions must agree to the bit, so a change to float order or
 * rounding in one belongs in the others too. The runnable versions are listed once, on first
 * request.
 */
#include "synth/sample_loops.h"

#include <algorithm>
#include <vector>

#include "synth/band_limited_step.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SPIELUHR_X86_VECTORS 1
#include <immintrin.h>
#endif

namespace spieluhr {

// An int16 level without correction stays as it is.
int16_t CorrectedSample(int16_t level, float correction) {
  float value = static_cast<float>(level) + correction;
  // The half goes on before the clamp, and the cast then truncates: -2.5 becomes -3.0 and 2.4
  // becomes 2.9, giving -3 and 2. Without the clamp, casting a value beyond 16 bits would be
  // undefined.
  value = std::clamp(value + (value < 0 ? -0.5f : 0.5f), -32768.0f, 32767.0f);
  return static_cast<int16_t>(value);
}

namespace {

static_assert(kStepResidualLength % kSampleLane == 0, "the step's length is whole lanes");

// The step's correction at sample k after the edge, scaled to the edge.
float StepAt(const StepPhase& phase, float height, std::size_t k) {
  // The table holds the step minus 1, so near -1 the correction undoes the edge: with row -1, rise
  // 0.2, weight 0.5 and height -200 it is -200 * -0.9 = 180, nearly back at the old level.
  return height * (phase.row[k] + phase.weight * phase.rise[k]);
}

// Adds instead of storing, so the tails of edges closer together than the step's length pile up in
// the same buffer.
void AddStepPlain(float* __restrict out, const StepPhase& phase, float height) {
  for (std::size_t k = 0; k < kStepResidualLength; ++k) out[k] += StepAt(phase, height, k);
}

void ApplyCorrectionsPlain(int16_t* __restrict samples, float* __restrict corrections, std::size_t lanes) {
  for (std::size_t i = 0; i < lanes * kSampleLane; ++i) {
    // A zero correction leaves its sample unchanged (-5 becomes -5.5, then -5), so lanes may run
    // on over samples that have none.
    samples[i] = CorrectedSample(samples[i], corrections[i]);
    corrections[i] = 0;
  }
}

void WriteStepPlain(int16_t* __restrict out, const StepPhase& phase, float height, int16_t level) {
  // Gives what filling with the level, adding the step to zeroed corrections and applying them
  // would, without touching the float buffer.
  for (std::size_t k = 0; k < kStepResidualLength; ++k) out[k] = CorrectedSample(level, StepAt(phase, height, k));
}

#if defined(SPIELUHR_X86_VECTORS)

// CorrectedSample on vectors: half away from zero is a half with the value's sign (-0 rounds to 0 either way).
// There is no clamp: the conversion to 32 bits truncates as the cast does, and the packing to 16 bits
// saturates where the clamp would have held the value; corrections never come near 2^31.
__m128 RoundedAwayFromZero(__m128 value) {
  // -0.0f is the sign bit alone: masking with it and merging into 0.5 turns -2.5 into -2.5 + -0.5
  // = -3.0.
  return _mm_add_ps(value, _mm_or_ps(_mm_set1_ps(0.5f), _mm_and_ps(value, _mm_set1_ps(-0.0f))));
}

__m128 StepAt(const StepPhase& phase, __m128 weight, __m128 height, std::size_t k) {
  return _mm_mul_ps(height, _mm_add_ps(_mm_loadu_ps(phase.row + k), _mm_mul_ps(weight, _mm_loadu_ps(phase.rise + k))));
}

void AddStepSse2(float* out, const StepPhase& phase, float height) {
  const __m128 w = _mm_set1_ps(phase.weight), h = _mm_set1_ps(height);
  for (std::size_t k = 0; k < kStepResidualLength; k += 4)
    _mm_storeu_ps(out + k, _mm_add_ps(_mm_loadu_ps(out + k), StepAt(phase, w, h, k)));
}

void ApplyCorrectionsSse2(int16_t* samples, float* corrections, std::size_t lanes) {
  for (std::size_t lane = 0; lane < lanes; ++lane, samples += kSampleLane, corrections += kSampleLane) {
    __m128i levels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples));
    // SSE2 has no widening with sign, so each sample is paired with itself and shifted down:
    // 0xFFFE (-2) becomes 0xFFFEFFFE, then 0xFFFFFFFE, still -2.
    __m128i wide[2] = {_mm_srai_epi32(_mm_unpacklo_epi16(levels, levels), 16),
                       _mm_srai_epi32(_mm_unpackhi_epi16(levels, levels), 16)};
    for (int part = 0; part < 2; ++part) {
      __m128 value = _mm_add_ps(_mm_cvtepi32_ps(wide[part]), _mm_loadu_ps(corrections + 4 * part));
      wide[part] = _mm_cvttps_epi32(RoundedAwayFromZero(value));
      _mm_storeu_ps(corrections + 4 * part, _mm_setzero_ps());
    }
    // The packing takes the low half first, which keeps the samples in order, and saturates: 40000
    // is stored as 32767.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(samples), _mm_packs_epi32(wide[0], wide[1]));
  }
}

void WriteStepSse2(int16_t* out, const StepPhase& phase, float height, int16_t level) {
  const __m128 w = _mm_set1_ps(phase.weight), h = _mm_set1_ps(height), l = _mm_set1_ps(static_cast<float>(level));
  for (std::size_t k = 0; k < kStepResidualLength; k += kSampleLane) {
    __m128i low = _mm_cvttps_epi32(RoundedAwayFromZero(_mm_add_ps(l, StepAt(phase, w, h, k))));
    __m128i high = _mm_cvttps_epi32(RoundedAwayFromZero(_mm_add_ps(l, StepAt(phase, w, h, k + 4))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packs_epi32(low, high));
  }
}

// The same on eight floats at a time. The library is compiled without fused multiply-adds (-ffp-contract=off),
// which would round differently: AVX-512 brings them, and the compiler fuses intrinsics too.
#define SPIELUHR_AVX2 __attribute__((target("avx2")))

// The attribute allows AVX2 in one function without building the whole file for it. Such a
// function must not run on a processor without AVX2, so the list below adds them only after
// asking.
SPIELUHR_AVX2 __m256 RoundedAwayFromZero8(__m256 value) {
  return _mm256_add_ps(value, _mm256_or_ps(_mm256_set1_ps(0.5f), _mm256_and_ps(value, _mm256_set1_ps(-0.0f))));
}

SPIELUHR_AVX2 __m256 StepAt8(const StepPhase& phase, __m256 weight, __m256 height, std::size_t k) {
  return _mm256_mul_ps(height, _mm256_add_ps(_mm256_loadu_ps(phase.row + k),
                                             _mm256_mul_ps(weight, _mm256_loadu_ps(phase.rise + k))));
}

// Eight rounded values as eight samples.
SPIELUHR_AVX2 void Store8(int16_t* out, __m256 rounded) {
  __m256i whole = _mm256_cvttps_epi32(rounded);
  // The 256-bit pack works within each 128-bit half and would leave the samples out of order, so
  // the halves are packed as two 128-bit registers.
  __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(whole), _mm256_extracti128_si256(whole, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
}

SPIELUHR_AVX2 void AddStepAvx2(float* out, const StepPhase& phase, float height) {
  const __m256 w = _mm256_set1_ps(phase.weight), h = _mm256_set1_ps(height);
  for (std::size_t k = 0; k < kStepResidualLength; k += 8)
    _mm256_storeu_ps(out + k, _mm256_add_ps(_mm256_loadu_ps(out + k), StepAt8(phase, w, h, k)));
}

SPIELUHR_AVX2 void ApplyCorrectionsAvx2(int16_t* samples, float* corrections, std::size_t lanes) {
  static_assert(kSampleLane == 8, "a lane is one vector");
  for (std::size_t lane = 0; lane < lanes; ++lane, samples += kSampleLane, corrections += kSampleLane) {
    __m256i levels = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples)));
    __m256 value = _mm256_add_ps(_mm256_cvtepi32_ps(levels), _mm256_loadu_ps(corrections));
    Store8(samples, RoundedAwayFromZero8(value));
    _mm256_storeu_ps(corrections, _mm256_setzero_ps());
  }
}

SPIELUHR_AVX2 void WriteStepAvx2(int16_t* out, const StepPhase& phase, float height, int16_t level) {
  const __m256 w = _mm256_set1_ps(phase.weight), h = _mm256_set1_ps(height);
  const __m256 l = _mm256_set1_ps(static_cast<float>(level));
  for (std::size_t k = 0; k < kStepResidualLength; k += 8)
    Store8(out + k, RoundedAwayFromZero8(_mm256_add_ps(l, StepAt8(phase, w, h, k))));
}

// Sixteen floats at a time, converted to 16 bits with saturation in one instruction.
#define SPIELUHR_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))

// GCC 12's AVX-512 conversions start from _mm512_undefined_*(), which -Wuninitialized flags when inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

SPIELUHR_AVX512 __m512 RoundedAwayFromZero16(__m512 value) {
  const __m512 half = _mm512_set1_ps(0.5f);
  // The masks go through integers because the float and/or on 512 bits need AVX-512DQ, which the
  // target attribute does not ask for.
  const __m512i sign = _mm512_set1_epi32(static_cast<int>(0x80000000u));
  return _mm512_add_ps(value, _mm512_castsi512_ps(_mm512_or_si512(_mm512_castps_si512(half),
                                                                  _mm512_and_si512(_mm512_castps_si512(value), sign))));
}

SPIELUHR_AVX512 __m512 StepAt16(const StepPhase& phase, __m512 weight, __m512 height, std::size_t k) {
  return _mm512_mul_ps(height, _mm512_add_ps(_mm512_loadu_ps(phase.row + k),
                                             _mm512_mul_ps(weight, _mm512_loadu_ps(phase.rise + k))));
}

SPIELUHR_AVX512 void AddStepAvx512(float* out, const StepPhase& phase, float height) {
  const __m512 w = _mm512_set1_ps(phase.weight), h = _mm512_set1_ps(height);
  for (std::size_t k = 0; k < kStepResidualLength; k += 16)
    _mm512_storeu_ps(out + k, _mm512_add_ps(_mm512_loadu_ps(out + k), StepAt16(phase, w, h, k)));
}

SPIELUHR_AVX512 void ApplyCorrectionsAvx512(int16_t* samples, float* corrections, std::size_t lanes) {
  // Stays at one lane of eight per pass, since the lane count may be odd and sixteen at a time
  // would need a remainder step.
  for (std::size_t lane = 0; lane < lanes; ++lane, samples += kSampleLane, corrections += kSampleLane) {
    __m256i levels = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples)));
    __m256 value = RoundedAwayFromZero8(_mm256_add_ps(_mm256_cvtepi32_ps(levels), _mm256_loadu_ps(corrections)));
    // Narrowing 256 bits with saturation needs avx512vl; it keeps the order, so no halves are
    // split off as in Store8.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(samples), _mm256_cvtsepi32_epi16(_mm256_cvttps_epi32(value)));
    _mm256_storeu_ps(corrections, _mm256_setzero_ps());
  }
}

SPIELUHR_AVX512 void WriteStepAvx512(int16_t* out, const StepPhase& phase, float height, int16_t level) {
  const __m512 w = _mm512_set1_ps(phase.weight), h = _mm512_set1_ps(height);
  const __m512 l = _mm512_set1_ps(static_cast<float>(level));
  for (std::size_t k = 0; k < kStepResidualLength; k += 16) {
    __m512 value = RoundedAwayFromZero16(_mm512_add_ps(l, StepAt16(phase, w, h, k)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm512_cvtsepi32_epi16(_mm512_cvttps_epi32(value)));
  }
}

#pragma GCC diagnostic pop

#endif

std::vector<SampleLoops> FindRunnableSampleLoops() {
  // Keep the order: FastestSampleLoops takes the last entry, and the plain entry, added
  // unconditionally, means the list is never empty.
  std::vector<SampleLoops> loops = {{"plain", AddStepPlain, ApplyCorrectionsPlain, WriteStepPlain}};
#if defined(SPIELUHR_X86_VECTORS)
  loops.push_back({"sse2", AddStepSse2, ApplyCorrectionsSse2, WriteStepSse2});
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) loops.push_back({"avx2", AddStepAvx2, ApplyCorrectionsAvx2, WriteStepAvx2});
  // All three features named in the target attribute must be there; avx512f alone is not enough
  // for these loops.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
    loops.push_back({"avx512", AddStepAvx512, ApplyCorrectionsAvx512, WriteStepAvx512});
#endif
  return loops;
}

}  // namespace

std::span<const SampleLoops> RunnableSampleLoops() {
  // Built once, thread-safely, and not changed afterwards, so the returned span and references
  // into it stay valid until static destruction.
  static const std::vector<SampleLoops> loops = FindRunnableSampleLoops();
  return loops;
}

const SampleLoops& FastestSampleLoops() { return RunnableSampleLoops().back(); }

}  // namespace spieluhr
