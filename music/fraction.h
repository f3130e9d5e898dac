#pragma once
// Exact fractions for lengths and times in whole notes, so that no rounding adds up over a tune.

#include <cstdint>
#include <optional>

namespace spieluhr {

/// Wide enough to hold the product of two 64-bit terms.
__extension__ typedef __int128 WideInt;

/// A fraction in lowest terms with a positive denominator.
struct Fraction {
  int64_t num = 0;
  int64_t den = 1;
  friend bool operator==(Fraction, Fraction) = default;
};

/// num/den in lowest terms; nothing when den is 0 or the lowest terms do not fit 64 bits.
std::optional<Fraction> ExactFraction(WideInt num, WideInt den);
/// num/den in lowest terms; den is not 0.
Fraction MakeFraction(int64_t num, int64_t den);

/// Exact arithmetic that says when the lowest terms of the result do not fit.
std::optional<Fraction> Sum(Fraction a, Fraction b);
std::optional<Fraction> Difference(Fraction a, Fraction b);
std::optional<Fraction> Product(Fraction a, Fraction b);

/// The same for terms known to stay small (note values within a bar): only the low 64 bits are kept.
Fraction operator+(Fraction a, Fraction b);
Fraction operator-(Fraction a, Fraction b);
Fraction operator*(Fraction a, Fraction b);

/// Exact for any two fractions.
bool operator<(Fraction a, Fraction b);
inline bool operator<=(Fraction a, Fraction b) { return !(b < a); }

}  // namespace spieluhr
