// The ABC reader's field values read on their own, from tables of written values.

#include <gtest/gtest.h>

#include <string>

#include "import/abc/fields.h"

namespace spieluhr::abc {
namespace {

/// The semitones of A..G as "A0 B-1 C0 ...", only the letters raised or lowered.
std::string Accidentals(const KeySignature& key) {
  std::string out;
  // Index 0 is A and 6 is G, so the letters come out in alphabetical order and not in the order
  // sharps or flats are added to a key.
  for (int letter = 0; letter < 7; ++letter) {
    if (key.accidentals[letter] == 0) continue;
    // Flats bring their own minus sign from to_string, while sharps are shown without a sign: "B-1
    // C1".
    out += (out.empty() ? "" : " ") + std::string(1, static_cast<char>('A' + letter)) +
           std::to_string(key.accidentals[letter]);
  }
  return out;
}

// One line for each warning, led by its offset in the value. No warnings give an empty string, so
// an empty column in a table demands that there are none.
std::string Warnings(const std::vector<FieldWarning>& warnings) {
  std::string out;
  for (const FieldWarning& w : warnings) out += std::to_string(w.offset) + ": " + w.text + "\n";
  return out;
}

// The signature told to the writer (fifths, minor) and the accidentals used for reading notes are
// checked apart, since explicit accidentals and extreme keys make them differ.
TEST(AbcFields, KeyGivesTheAccidentalsItsNotesAreReadIn) {
  struct Case {
    const char* value;
    int fifths;
    bool minor;
    const char* accidentals;
    const char* warnings;
  };
  // A mode shifts the major key's count: E has four sharps and dorian takes two off, leaving 2; B
  // flat is -2 and locrian takes five more, giving -7. C sharp lydian would be 8 and is reported
  // as 7, though F keeps its double sharp. In "D ^^g __b =f" the fifths stay at 2 while the
  // natural removes the F sharp. Offsets count from the start of the value, so "transpose" after
  // "G clef=bass middle=d " stands at 21.
  const Case cases[] = {
      {"Cb", -7, false, "A-1 B-1 C-1 D-1 E-1 F-1 G-1", ""},
      {"E dorian", 2, false, "C1 F1", ""},
      {"G Mixolydian % the tune's mode", 0, false, "", ""},
      {"Bbloc", -7, false, "A-1 B-1 C-1 D-1 E-1 F-1 G-1", ""},
      {"Fm", -4, true, "A-1 B-1 D-1 E-1", ""},
      {"Aaeolian", 0, true, "", ""},
      // Eight sharps raise F twice, eight flats lower B twice; the writer is told the most it can write.
      {"C#lyd", 7, false, "A1 B1 C1 D1 E1 F2 G1", "0: key with more than seven sharps or flats\n"},
      {"Fb", -7, false, "A-1 B-2 C-1 D-1 E-1 F-1 G-1", "0: key with more than seven sharps or flats\n"},
      {"D ^^g __b =f", 2, false, "B-2 C1 G2", ""},
      {"G clef=bass middle=d transpose stafflines=5", 1, false, "F1", "21: key transpose not understood: left out\n"},
      {"clef=treble", 0, false, "", ""},
      {"", 0, false, "", ""},
      {"Hp", 2, false, "C1 F1", ""},
      {"D ^x", 2, false, "C1 F1", "2: key ^x not understood: left out\n"},
  };
  for (const Case& c : cases) {
    const KeyField field = ParseKey(c.value);
    EXPECT_EQ(field.key.fifths, c.fifths) << c.value;
    EXPECT_EQ(field.key.minor, c.minor) << c.value;
    EXPECT_EQ(Accidentals(field.key), c.accidentals) << c.value;
    EXPECT_EQ(Warnings(field.warnings), c.warnings) << c.value;
  }
}

TEST(AbcFields, MeterIsAFractionASumOrNone) {
  struct Case {
    const char* value;
    bool understood;
    bool free;
    int numerator, denominator;
  };
  // A sum adds up its beats, 2+3+2 giving 7. "65535+1/4" would make 65536, one more than 16 bits
  // hold, and is refused. A refused value leaves 4/4 with free unset, while "none" and an empty
  // value also leave 4/4 but set free.
  const Case cases[] = {
      {"3/4 % waltz", true, false, 3, 4}, {"C", true, false, 4, 4},          {"2+3+2/8", true, false, 7, 8},
      {"(2+3)/8", true, false, 5, 8},     {"none", true, true, 4, 4},        {"", true, true, 4, 4},
      {"3/", false, false, 4, 4},         {"/4", false, false, 4, 4},        {"0/4", false, false, 4, 4},
      {"6/8x", false, false, 4, 4},       {"65535+1/4", false, false, 4, 4}, {"C|/2", false, false, 4, 4},
  };
  for (const Case& c : cases) {
    const MeterField field = ParseMeter(c.value);
    EXPECT_EQ(field.understood, c.understood) << c.value;
    EXPECT_EQ(field.free, c.free) << c.value;
    EXPECT_EQ(field.numerator, c.numerator) << c.value;
    EXPECT_EQ(field.denominator, c.denominator) << c.value;
    // A value is either understood in silence or refused with exactly one warning.
    EXPECT_EQ(field.warnings.size(), c.understood ? 0u : 1u) << c.value;
  }
  // The quoted text loses the remark and the outer blanks.
  EXPECT_EQ(Warnings(ParseMeter(" 7/x % odd").warnings), "0: meter 7/x not understood: left out\n");
  const MeterField alternating = ParseMeter("5/4 (2/4 3/4)");
  EXPECT_EQ(alternating.numerator, 5);
  EXPECT_EQ(alternating.denominator, 4);
  EXPECT_EQ(Warnings(alternating.warnings), "0: meter 5/4 (2/4 3/4): 5/4 taken, the rest left out\n");
}

TEST(AbcFields, UnitLengthIsAPositiveFractionInLowestTerms) {
  struct Case {
    const char* value;
    int64_t num, den;  // 0/0: not understood
  };
  // 2/16 is reduced to 1/8, and a bare 1 stands for 1/1. Zero on either side, a sign or a second
  // fraction makes the value unusable.
  const Case cases[] = {{"1/8", 1, 8}, {" 2/16 % two", 1, 8}, {"1", 1, 1},   {"3/2", 3, 2},     {"1/", 0, 0},
                        {"/8", 0, 0},  {"0/8", 0, 0},         {"1/0", 0, 0}, {"1/8 1/4", 0, 0}, {"-1/8", 0, 0}};
  for (const Case& c : cases) {
    const LengthField field = ParseUnitLength(c.value);
    ASSERT_EQ(field.length.has_value(), c.num != 0) << c.value;
    EXPECT_EQ(field.warnings.size(), c.num != 0 ? 0u : 1u) << c.value;
    // A row that rightly gives no length has nothing more to compare.
    if (!field.length) continue;
    EXPECT_EQ(field.length->num, c.num) << c.value;
    EXPECT_EQ(field.length->den, c.den) << c.value;
  }
}

TEST(AbcFields, TempoIsMicrosecondsPerQuarterAndCappedOnlyWithAWarning) {
  struct Case {
    const char* value;
    int64_t microseconds;  // 0: no speed; -1: not understood
    size_t warnings;
  };
  // 60 halves a minute are one second each, so 500000 microseconds a quarter. 120 beats of 3/8
  // last 500000 each, and a quarter is two thirds of that, 333333. A rate of 1000001 is capped at
  // 1000000, which gives 60 with a warning.
  const Case cases[] = {
      {"1/2=60", 500000, 0},
      {"3/8 = 120", 333333, 0},
      {"1/4=2", 30000000, 0},
      {"1/1000000=1", UINT32_MAX, 1},
      {"1/1=1000000", 15, 0},
      {"1/4=1000001", 60, 1},
      {"=120", 500000, 0},
      {"\"Andante\"", 0, 0},
      {"", 0, 0},
      {"1/4=0", -1, 1},
      {"1/4=", -1, 1},
      {"x=120", -1, 1},
      {"1/4=120 bpm", -1, 1},
      {"120.5", -1, 1},
  };
  for (const Case& c : cases) {
    const TempoField field = ParseTempo(c.value);
    // Both "no speed" and "not understood" come back without a value and compare as 0 here; the
    // number of warnings on the next line tells them apart.
    EXPECT_EQ(field.microsecondsPerQuarter.value_or(0), c.microseconds < 0 ? 0 : c.microseconds) << c.value;
    EXPECT_EQ(field.warnings.size(), c.warnings) << c.value;
    EXPECT_FALSE(field.rounded) << c.value;
  }
  // Beats of coprime denominators near a million add up to a fraction finer than the tick grid.
  EXPECT_TRUE(ParseTempo("1/999983 1/999979 1/999961=60").rounded);
}

TEST(AbcFields, VoiceHasAnIdAndPerhapsAName) {
  struct Case {
    const char* value;
    const char* id;
    const char* name;  // nullptr: none
  };
  // A closing bracket ends the id, as it does for a voice field inside the music. A name whose
  // quote is never closed runs to the end of the value.
  const Case cases[] = {
      {"T1 name=\"Tenor 1\" clef=treble", "T1", "Tenor 1"},
      {"B nm=Bass", "B", "Bass"},
      {"2] abc", "2", nullptr},
      {"A name=\"unclosed", "A", "unclosed"},
      {" % only a remark", "", nullptr},
  };
  for (const Case& c : cases) {
    const VoiceField field = ParseVoice(c.value);
    EXPECT_EQ(field.id, c.id) << c.value;
    EXPECT_EQ(field.name.has_value(), c.name != nullptr) << c.value;
    // Tests the value again because the check above lets the test go on after a mismatch, and an
    // empty optional must not be read.
    if (c.name != nullptr && field.name) {
      EXPECT_EQ(*field.name, c.name) << c.value;
    }
  }
}

TEST(AbcFields, PartOrderIsLaidOutAndBounded) {
  struct Case {
    const char* value;
    std::string order;
  };
  // A number repeats the letter or bracketed group before it; dots and remarks are dropped. One
  // count is limited to 100 and the whole order to 256 letters, so (A100)100 stops at 256 instead
  // of reaching 10000, and the ten nested doublings stop there instead of at 1024. Small letters
  // give an empty order.
  const Case cases[] = {
      {"ABAC", "ABAC"},
      {"(AB)3C", "ABABABC"},
      {"A2B.C % the usual", "AABC"},
      {"((AB)2C)2", "ABABCABABC"},
      {"a b", ""},
      {"A999", std::string(100, 'A')},
      {"(A100)100", std::string(256, 'A')},
      {"((((((((((A2)2)2)2)2)2)2)2)2)2)", std::string(256, 'A')},
  };
  for (const Case& c : cases) EXPECT_EQ(ParsePartOrder(c.value), c.order) << c.value;
}

TEST(AbcFields, LyricSyllablesAreJoinedIntoWords) {
  struct Case {
    const char* value;
    const char* words;
  };
  // A hyphen joins syllables, while an escaped one stays in the word. A tilde becomes a space, and
  // the signs for held or skipped notes and bars vanish, so a line of nothing else is empty.
  const Case cases[] = {
      {"So-uth wind", "South wind"}, {"well\\-known~man", "well-known man"},
      {"la_ la* | la", "la la la"},  {"  far   apart  ", "far apart"},
      {"sung % not sung", "sung"},   {"- _ *", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(LyricWords(c.value), c.words) << c.value;
}

}  // namespace
}  // namespace spieluhr::abc
