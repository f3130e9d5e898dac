#pragma once
// Lengths and times in whole notes, exact while their terms stay small, and their ticks.

#include <cstdint>

#include "import/abc_import.h"

namespace spieluhr::abc {

__extension__ typedef __int128 Int128;

/// A length or a time in whole notes, kept exact so that no rounding adds up over a tune.
struct Rational {
  int64_t num = 0;
  int64_t den = 1;
};

/// Ticks per whole note.
inline constexpr int64_t kGrid = 4 * static_cast<int64_t>(kAbcTicksPerQuarter);

/// num/den in lowest terms; a fraction grown past the tick grid is rounded onto it and `rounded` set.
Rational Normalised(Int128 num, Int128 den, bool& rounded);

Rational Add(Rational a, Rational b, bool& rounded);

/// `a` times num/den.
Rational Times(Rational a, int64_t num, int64_t den, bool& rounded);

/// The nearest tick; 0 for a time not after the start.
uint64_t ToTicks(Rational r);

}  // namespace spieluhr::abc
