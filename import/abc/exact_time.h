#pragma once
// Lengths and times in whole notes, exact while their terms stay small, and their ticks.

#include <cstdint>

#include "import/abc_import.h"
#include "music/fraction.h"

namespace spieluhr::abc {

/// Ticks per whole note.
inline constexpr int64_t kGrid = 4 * static_cast<int64_t>(kAbcTicksPerQuarter);

/// num/den (den above 0) in lowest terms; a fraction grown past the tick grid is rounded onto it and
/// `rounded` set, so that no term outgrows the next sum.
Fraction Normalised(WideInt num, WideInt den, bool& rounded);

Fraction Add(Fraction a, Fraction b, bool& rounded);

/// `a` times num/den.
Fraction Times(Fraction a, int64_t num, int64_t den, bool& rounded);

/// The nearest tick; 0 for a time not after the start.
uint64_t ToTicks(Fraction r);

}  // namespace spieluhr::abc
