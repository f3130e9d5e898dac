#include "score/notes.h"

#include <cmath>

#include "score/reader.h"

namespace spieluhr {

namespace {

struct Ratio {
  double p;
  double q;
};

// Index 1..20 as in the table of note names; 21 is B sharp, nine fifths above a.
constexpr Ratio kRatios[kBSharpIndex + 1] = {
    {0, 1},                                    // unused
    {32768, 59049},   {16, 27}, {81, 128},     // ces c cis
    {4096, 6561},     {2, 3},   {729, 1024},   // des d dis
    {512, 729},       {3, 4},   {6561, 8192},  // es e eis
    {131072, 177147}, {64, 81}, {27, 32},      // fes f fis
    {16384, 19683},   {8, 9},   {243, 256},    // ges g gis
    {2048, 2187},     {1, 1},   {2187, 2048},  // as a ais
    {256, 243},       {9, 8},                  // b h
    {19683, 16384},                            // his
};

uint8_t Lower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + ('a' - 'A')) : c; }

// Setting the case bit turns only the upper-case letter into a given lower-case one: enough for comparing.
bool IsLetter(uint8_t c, uint8_t lowerLetter) { return static_cast<uint8_t>(c | 0x20) == lowerLetter; }

void Next(PlayerState& s) { s.CurrentChar = NextChar(s); }

bool CurrentIs(const PlayerState& s, uint8_t lowerLetter) { return IsLetter(s.CurrentChar, lowerLetter); }

// The entry the key signature gives a letter whose flat entry is `flat`: the natural, the sharp or the flat
// (h's sharp is B sharp, two above its flat b as well).
int ByMark(const PlayerState& s, int flat) {
  static constexpr int kAboveFlat[] = {1, 2, 0};  // by kMarkNone, kMarkSharp, kMarkFlat
  static_assert(kMarkNone == 0 && kMarkSharp == 1 && kMarkFlat == 2 && kBSharpIndex == kBFlatIndex + 2);
  return flat + kAboveFlat[s.KeySignature[flat]];
}

// How the name of a letter with suffixes goes on: the pitch-table entry of its flat, and how the flat is
// spelt: with `flatLead` ("e" for c d f g, "s" for e and a) and a second "s" that c d f g and a may take, e may not.
struct SuffixedLetter {
  uint8_t letter;
  int flat;
  uint8_t flatLead;
  bool flatTakesSecondS;
};

constexpr SuffixedLetter kSuffixedLetters[] = {
    {'c', 1, 'e', true},  {'d', 4, 'e', true},  {'e', 7, 's', false},
    {'f', 10, 'e', true}, {'g', 13, 'e', true}, {'a', 16, 's', true},
};

// The letters above by lower-case byte; null for every other byte.
constexpr std::array<const SuffixedLetter*, 256> kSuffixedByByte = [] {
  std::array<const SuffixedLetter*, 256> byByte{};
  for (const SuffixedLetter& letter : kSuffixedLetters) byByte[letter.letter] = &letter;
  return byByte;
}();

// "i" or "is" after the letter is its sharp, ":" its natural, then its flat as the letter spells it.
int ParseLetterWithSuffix(PlayerState& s, const SuffixedLetter& name) {
  Next(s);
  if (CurrentIs(s, 'i')) {
    Next(s);
    if (CurrentIs(s, 's')) Next(s);
    s.note.written = Accidental::Sharp;
    return name.flat + 2;
  }
  if (CurrentIs(s, name.flatLead)) {
    Next(s);
    if (name.flatTakesSecondS && CurrentIs(s, 's')) Next(s);
    s.note.written = Accidental::Flat;
    return name.flat;
  }
  if (s.CurrentChar == ':') {
    Next(s);
    s.note.written = Accidental::Natural;
    return name.flat + 1;
  }
  return ByMark(s, name.flat);
}

int ParseH(PlayerState& s) {
  Next(s);
  if (s.CurrentChar == ':') {
    Next(s);
    s.note.written = Accidental::Natural;
    return kHIndex;
  }
  return ByMark(s, kBFlatIndex);
}

// Pitch-table index of the note name at CurrentChar: 0 for a rest, -1 for a wrong character.
int ParseNoteName(PlayerState& s) {
  s.note = NoteName{static_cast<uint8_t>(s.CurrentChar | 0x20)};  // only letters reach the letters' cases
  if (const SuffixedLetter* name = kSuffixedByByte[s.note.letter]) return ParseLetterWithSuffix(s, *name);
  switch (s.note.letter) {
    case 'h':
      return ParseH(s);
    case 'b':
      Next(s);
      return kBFlatIndex;
    case 'p':
      Next(s);
      return 0;
    default:
      s.note.letter = 0;
      return -1;
  }
}

}  // namespace

std::array<uint16_t, kBSharpIndex + 1> PitchTableFor(double referencePitch) {
  std::array<uint16_t, kBSharpIndex + 1> table{};
  for (int i = 1; i <= kBSharpIndex; ++i) {
    double exact = referencePitch * kRatios[i].p / kRatios[i].q;
    table[i] = static_cast<uint16_t>(static_cast<uint64_t>(std::llround(exact)));
  }
  return table;
}

void BuildPitchTable(PlayerState& s) { s.PitchTable = PitchTableFor(s.ReferencePitch); }

int KeySignatureIndex(uint8_t letter) {
  switch (Lower(letter)) {
    case 'c':
      return 1;
    case 'd':
      return 4;
    case 'e':
      return 7;
    case 'f':
      return 10;
    case 'g':
      return 13;
    case 'a':
      return 16;
    case 'h':
      return 19;
    default:
      return 0;
  }
}

int PitchIndex(const Spelling& spelling) {
  int letter = LetterIndex(spelling.letter);
  if (letter == 6) return spelling.accidental < 0 ? kBFlatIndex : spelling.accidental == 0 ? kHIndex : kBSharpIndex;
  return letter * 3 + 2 + spelling.accidental;
}

uint16_t ShiftOctaves(uint16_t frequency, int16_t octaves) {
  if (octaves == 0) return frequency;
  if (octaves >= 16 || octaves <= -16) return 0;
  if (octaves > 0) return static_cast<uint16_t>(frequency << octaves);
  return static_cast<uint16_t>(frequency >> -octaves);
}

uint16_t ParseNote(PlayerState& s) {
  int index = ParseNoteName(s);
  if (index < 0) {
    EchoLineBreak(s);
    EchoText(s, "Falsches Zeichen");
    EchoLineBreak(s);
    return kStop;
  }
  uint16_t frequency = index == 0 ? kRest : s.PitchTable[index];
  s.note.entry = static_cast<uint8_t>(index);
  while (s.CurrentChar == '\'') {
    frequency = static_cast<uint16_t>(frequency << 1);
    s.note.octaveMarks = static_cast<int16_t>(s.note.octaveMarks + 1);
    Next(s);
  }
  while (s.CurrentChar == ',') {
    frequency = static_cast<uint16_t>(frequency >> 1);
    s.note.octaveMarks = static_cast<int16_t>(s.note.octaveMarks - 1);
    Next(s);
  }
  return ShiftOctaves(frequency, s.OctaveShift);
}

}  // namespace spieluhr
