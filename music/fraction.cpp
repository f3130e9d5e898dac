/*
 * Works out cross products in 128 bits, then reduces them and returns to 64 bits. Sum, Difference
 * and Product go through ExactFraction, which yields nothing if the reduced terms don't fit, while
 * the operators go through Narrowed, which cuts unchecked. Both reduce first, so equal values end
 * with equal terms, as the memberwise == needs.
 */
#include "music/fraction.h"

namespace spieluhr {

namespace {

/// num/den in lowest terms with a positive denominator, still wide; den is not 0.
void Reduce(WideInt& num, WideInt& den) {
  if (den < 0) {
    num = -num;
    den = -den;
  }
  WideInt a = num < 0 ? -num : num;
  WideInt b = den;
  // Euclid's algorithm leaves the greatest common divisor in a: 6/8 gives 2, hence 3/4, and 0/5
  // gives 5, hence 0/1.
  while (b != 0) {
    WideInt t = a % b;
    a = b;
    b = t;
  }
  if (a > 1) {
    num /= a;
    den /= a;
  }
}

bool Fits(WideInt n) { return n >= INT64_MIN && n <= INT64_MAX; }

Fraction Narrowed(WideInt num, WideInt den) {
  Reduce(num, den);
  return Fraction{static_cast<int64_t>(num), static_cast<int64_t>(den)};
}

}  // namespace

std::optional<Fraction> ExactFraction(WideInt num, WideInt den) {
  if (den == 0) return std::nullopt;
  Reduce(num, den);
  // Checked only after reducing, so large products that cancel still pass.
  if (!Fits(num) || !Fits(den)) return std::nullopt;
  return Fraction{static_cast<int64_t>(num), static_cast<int64_t>(den)};
}

Fraction MakeFraction(int64_t num, int64_t den) { return Narrowed(num, den); }

std::optional<Fraction> Sum(Fraction a, Fraction b) {
  return ExactFraction(WideInt{a.num} * b.den + WideInt{b.num} * a.den, WideInt{a.den} * b.den);
}

std::optional<Fraction> Difference(Fraction a, Fraction b) {
  return ExactFraction(WideInt{a.num} * b.den - WideInt{b.num} * a.den, WideInt{a.den} * b.den);
}

std::optional<Fraction> Product(Fraction a, Fraction b) {
  return ExactFraction(WideInt{a.num} * b.num, WideInt{a.den} * b.den);
}

Fraction operator+(Fraction a, Fraction b) {
  return Narrowed(WideInt{a.num} * b.den + WideInt{b.num} * a.den, WideInt{a.den} * b.den);
}

Fraction operator-(Fraction a, Fraction b) {
  return Narrowed(WideInt{a.num} * b.den - WideInt{b.num} * a.den, WideInt{a.den} * b.den);
}

Fraction operator*(Fraction a, Fraction b) { return Narrowed(WideInt{a.num} * b.num, WideInt{a.den} * b.den); }

// Cross-multiplying keeps the order only because denominators are positive.
bool operator<(Fraction a, Fraction b) { return WideInt{a.num} * b.den < WideInt{b.num} * a.den; }

}  // namespace spieluhr
