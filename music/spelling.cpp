/*
 * Spells MIDI keys as a letter and an accidental under a signature counted in fifths, sharps
 * positive and flats negative. SpellFromKey tries the notes of the key, then the raised seventh in
 * minor, then plain letters, then a sharp or flat. Its searches compare AccidentalFor with what
 * KeyAccidentals gives for the same letter index.
 */
#include "music/spelling.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "music/letters.h"

namespace spieluhr {

int LetterIndex(char letter) {
  return static_cast<int>(std::find(std::begin(kKeyLetterOrder), std::end(kKeyLetterOrder), letter) -
                          std::begin(kKeyLetterOrder));
}

char LetterAt(int index) { return static_cast<char>(kKeyLetterOrder[index]); }

// The remainder of a negative key is negative, hence the added 12: -1 becomes 11.
int PitchClass(int key) { return ((key % 12) + 12) % 12; }

// fifths must stay within -7..7, as the order tables hold seven letters.
std::array<int, 7> KeyAccidentals(int fifths) {
  std::array<int, 7> accidentals{};
  for (int i = 0; i < std::abs(fifths); ++i) {
    int letter = fifths > 0 ? kSharpOrder[static_cast<std::size_t>(i)] : kFlatOrder[static_cast<std::size_t>(i)];
    accidentals[static_cast<std::size_t>(letter)] = fifths > 0 ? 1 : -1;
  }
  return accidentals;
}

std::optional<int> AccidentalFor(int letter, int pitchClass) {
  int difference = PitchClass(pitchClass - kLetterKeys[static_cast<std::size_t>(letter)]);
  if (difference == 0) return 0;
  if (difference == 1) return 1;
  // 11 is a semitone down, wrapped round the octave.
  if (difference == 11) return -1;
  return std::nullopt;
}

Spelling SpellFromKey(int key, int fifths, bool minor) {
  std::array<int, 7> inKey = KeyAccidentals(fifths);
  int pitchClass = PitchClass(key);
  for (int letter = 0; letter < 7; ++letter) {
    if (AccidentalFor(letter, pitchClass) == inKey[static_cast<std::size_t>(letter)])
      return Spelling{LetterAt(letter), static_cast<int8_t>(inKey[static_cast<std::size_t>(letter)])};
  }
  if (minor) {
    int tonic = PitchClass(fifths * 7 + 9);
    // With no marks the tonic is 9, so pitch class 8 becomes g sharp. Where a double sharp would
    // be needed, AccidentalFor gives nothing and the general search below decides.
    if (pitchClass == PitchClass(tonic - 1)) {
      for (int letter = 0; letter < 7; ++letter) {
        int below = (letter + 6) % 7;
        if (AccidentalFor(letter, tonic) == inKey[static_cast<std::size_t>(letter)] &&
            AccidentalFor(below, pitchClass) == inKey[static_cast<std::size_t>(below)] + 1)
          return Spelling{LetterAt(below), static_cast<int8_t>(inKey[static_cast<std::size_t>(below)] + 1)};
      }
    }
  }
  // Without a signature, pitch class 10 is the exception that prefers a flat.
  int wanted = fifths > 0 || (fifths == 0 && pitchClass != 10) ? 1 : -1;
  for (int preference : {0, wanted, -wanted}) {
    for (int letter = 0; letter < 7; ++letter) {
      if (AccidentalFor(letter, pitchClass) == preference)
        return Spelling{LetterAt(letter), static_cast<int8_t>(preference)};
    }
  }
  return Spelling{'c', 0};
}

int TransposedFifths(int fifths, int semitones) {
  // A semitone up is seven fifths up; twelve fifths come back to the same pitches.
  int moved = ((fifths + 7 * semitones) % 12 + 12) % 12;  // 0..11
  // From 0, one semitone up gives 7, which becomes -5: five flats instead of seven sharps.
  if (moved > 6) moved -= 12;
  // Six sharps and six flats share their pitches, so a flat key stays flat.
  if (moved == 6 && fifths < 0) moved = -6;
  return moved;
}

}  // namespace spieluhr
