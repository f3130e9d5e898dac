/*
 * Sums and products of whole-note fractions are formed in wide integers, then Normalised brings
 * them back to 64-bit terms, exact or on the nearest tick.
 */
#include "import/abc/exact_time.h"

#include <algorithm>
#include <optional>

namespace spieluhr::abc {
namespace {

// With both limits kept, a sum of two fractions has a numerator of at most 2^103 and a denominator
// of at most 2^80 before reduction.
constexpr int64_t kLargestDenominator = int64_t{1} << 40;
constexpr int64_t kLargestNumerator = int64_t{1} << 62;

/// The nearest tick of num/den, den above 0.
WideInt NearestTick(WideInt num, WideInt den) { return (num * kGrid * 2 + den) / (den * 2); }

}  // namespace

Fraction Normalised(WideInt num, WideInt den, bool& rounded) {
  const std::optional<Fraction> exact = ExactFraction(num, den);
  if (exact && exact->den <= kLargestDenominator && exact->num <= kLargestNumerator &&
      exact->num >= -kLargestNumerator) {
    return *exact;
  }
  rounded = true;
  return MakeFraction(static_cast<int64_t>(std::min<WideInt>(NearestTick(num, den), kLargestNumerator)), kGrid);
}

Fraction Add(Fraction a, Fraction b, bool& rounded) {
  return Normalised(WideInt{a.num} * b.den + WideInt{b.num} * a.den, WideInt{a.den} * b.den, rounded);
}

Fraction Times(Fraction a, int64_t num, int64_t den, bool& rounded) {
  return Normalised(WideInt{a.num} * num, WideInt{a.den} * den, rounded);
}

uint64_t ToTicks(Fraction r) {
  if (r.num <= 0) return 0;
  // Half a tick rounds up: 5/2 ticks give (5 * 2 + 2) / (2 * 2) = 3.
  return static_cast<uint64_t>(NearestTick(r.num, r.den));
}

}  // namespace spieluhr::abc
