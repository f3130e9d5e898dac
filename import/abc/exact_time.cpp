#include "import/abc/exact_time.h"

namespace spieluhr::abc {
namespace {

constexpr int64_t kLargestDenominator = int64_t{1} << 40;

}  // namespace

Rational Normalised(Int128 num, Int128 den, bool& rounded) {
  if (den < 0) num = -num, den = -den;
  Int128 a = num < 0 ? -num : num, b = den;
  while (b != 0) {
    Int128 t = a % b;
    a = b;
    b = t;
  }
  if (a > 1) num /= a, den /= a;
  if (den > kLargestDenominator || num > (Int128{1} << 62) || num < -(Int128{1} << 62)) {
    rounded = true;
    Int128 onGrid = (num * kGrid * 2 + den) / (den * 2);
    if (onGrid > (Int128{1} << 62)) onGrid = Int128{1} << 62;
    return Normalised(onGrid, kGrid, rounded);
  }
  return {static_cast<int64_t>(num), static_cast<int64_t>(den)};
}

Rational Add(Rational a, Rational b, bool& rounded) {
  return Normalised(Int128{a.num} * b.den + Int128{b.num} * a.den, Int128{a.den} * b.den, rounded);
}

Rational Times(Rational a, int64_t num, int64_t den, bool& rounded) {
  return Normalised(Int128{a.num} * num, Int128{a.den} * den, rounded);
}

uint64_t ToTicks(Rational r) {
  if (r.num <= 0) return 0;
  return static_cast<uint64_t>((Int128{r.num} * kGrid * 2 + r.den) / (Int128{r.den} * 2));
}

}  // namespace spieluhr::abc
