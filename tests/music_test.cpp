/*
 * Checks exact fractions and the tempo conversions built on whole-note lengths. Fraction results
 * are compared as optionals, where nullopt means that the lowest terms do not fit 64 bits or that
 * the denominator is zero. The tempo tests go between milliseconds a whole note, quarter notes a
 * minute and microseconds a quarter, with 240000 divided by the one giving the other for the first
 * two.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "music/fraction.h"
#include "music/tempo.h"

namespace spieluhr {
namespace {

std::optional<Fraction> F(int64_t num, int64_t den) { return Fraction{num, den}; }

TEST(Fraction, ExactFractionIsInLowestTermsWithAPositiveDenominator) {
  struct Case {
    WideInt num, den;
    std::optional<Fraction> expected;
  } cases[] = {
      {6, 8, F(3, 4)},
      {-6, 8, F(-3, 4)},
      {6, -8, F(-3, 4)},
      {-6, -8, F(3, 4)},
      {0, 7, F(0, 1)},
      {5, 0, std::nullopt},
      // Terms beyond 64 bits whose lowest terms fit.
      {WideInt{INT64_MAX} * 4, WideInt{INT64_MAX} * 6, F(2, 3)},
      // Lowest terms that do not fit.
      {WideInt{INT64_MAX} + 2, 1, std::nullopt},
      {1, WideInt{INT64_MAX} + 2, std::nullopt},
      {INT64_MIN, 1, F(INT64_MIN, 1)},
  };
  for (const Case& c : cases) {
    // The casts serve the failure message alone; terms beyond 64 bits do not print their true
    // value there.
    EXPECT_EQ(ExactFraction(c.num, c.den), c.expected)
        << static_cast<long long>(c.num) << "/" << static_cast<long long>(c.den);
  }
}

TEST(Fraction, CheckedArithmeticSaysWhenTheResultDoesNotFit) {
  const Fraction third{1, 3};
  const Fraction sixth{1, 6};
  EXPECT_EQ(Sum(third, sixth), F(1, 2));
  EXPECT_EQ(Difference(sixth, third), F(-1, 6));
  EXPECT_EQ(Product(third, Fraction{3, 4}), F(1, 4));

  // The intermediate products overflow 64 bits but the result is small.
  const Fraction nearlyOne{INT64_MAX - 1, INT64_MAX};
  // Cross-multiplying takes about 126 bits here, so reducing only after a 64-bit product would be
  // too late.
  EXPECT_EQ(Difference(nearlyOne, nearlyOne), F(0, 1));
  EXPECT_EQ(Product(nearlyOne, Fraction{INT64_MAX, INT64_MAX - 1}), F(1, 1));

  // Coprime denominators near 2^62: their sum's denominator needs twice the bits.
  const Fraction a{1, (int64_t{1} << 62) - 1};
  const Fraction b{1, (int64_t{1} << 62) + 1};
  // The two denominators are odd and differ by 2, so they share no factor, and their product is
  // 2^124 - 1.
  EXPECT_EQ(Sum(a, b), std::nullopt);
  EXPECT_EQ(Difference(a, b), std::nullopt);
  EXPECT_EQ(Product(a, b), std::nullopt);
  EXPECT_EQ(Sum(Fraction{INT64_MAX, 1}, Fraction{1, 1}), std::nullopt);
}

TEST(Fraction, ComparisonIsExactWhereFloatingPointIsNot) {
  // These differ by less than a long double can tell apart.
  const Fraction below{INT64_MAX - 2, INT64_MAX - 1};
  const Fraction above{INT64_MAX - 1, INT64_MAX};
  // The gap is 1 / (INT64_MAX * (INT64_MAX - 1)), about 2^-126.
  EXPECT_TRUE(below < above);
  EXPECT_FALSE(above < below);
  EXPECT_TRUE(below <= below);
  EXPECT_TRUE((Fraction{-1, 2} < Fraction{1, 3}));
  EXPECT_EQ(MakeFraction(2, -4), (Fraction{-1, 2}));
  EXPECT_EQ((Fraction{1, 4} + Fraction{1, 4}), (Fraction{1, 2}));
  EXPECT_EQ((Fraction{1, 4} - Fraction{1, 2}), (Fraction{-1, 4}));
  EXPECT_EQ((Fraction{2, 3} * Fraction{3, 8}), (Fraction{1, 4}));
}

TEST(Tempo, WholeNoteLengthsAndQuarterNotesPerMinute) {
  struct Case {
    int wholeNoteMs;
    int rounded;
    bool whole;
  } cases[] = {
      {2000, 120, true},                       // the start tempo
      {2200, 109, false},                      // 109.09...
      {1000, 240, true},  {32767, 7, false},   // the longest tempo the player takes
      {1, 240000, true},  {480001, 1, false},  // half a quarter a minute still writes as one
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundedQuartersPerMinute(c.wholeNoteMs), c.rounded) << c.wholeNoteMs;
    EXPECT_EQ(IsWholeQuartersPerMinute(c.wholeNoteMs), c.whole) << c.wholeNoteMs;
    // Goes back from the unrounded value; the rounded 109 for 2200 ms would not return to 2200.
    EXPECT_DOUBLE_EQ(WholeNoteMs(QuartersPerMinute(c.wholeNoteMs)), c.wholeNoteMs);
  }
  EXPECT_DOUBLE_EQ(QuartersPerMinute(2200), 240000.0 / 2200);
  EXPECT_DOUBLE_EQ(WholeNoteMs(120), 2000);
}

TEST(Tempo, MidiTemposAndLengthsInWholeNotes) {
  EXPECT_EQ(QuarterMicroseconds(120), 500000);
  // 60,000,000 / 7 is 8571428.57, so the fraction is cut off and not rounded.
  EXPECT_EQ(QuarterMicroseconds(7), 8571428);
  EXPECT_DOUBLE_EQ(WholeNoteMsOfQuarterMicroseconds(500000), 2000);
  // At 120 quarters a minute a whole note lasts 2000 ms, and 500 of those are a quarter of it.
  EXPECT_EQ(WholeNotesIn(500, 120), F(1, 4));
  EXPECT_EQ(WholeNotesIn(1, 7), F(7, 240000));
  // The product of the two arguments needs about 126 bits, and dividing by 240000 does not bring
  // it back into 64.
  EXPECT_EQ(WholeNotesIn(INT64_MAX, INT64_MAX), std::nullopt);
}

}  // namespace
}  // namespace spieluhr
