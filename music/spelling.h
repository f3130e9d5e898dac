#pragma once
// How a pitch is spelt in a key: the letter and accidental the key signature reads it with, as the
// score writer and a transposed tune spell their notes.

#include <array>
#include <cstdint>
#include <optional>

namespace spieluhr {

/// How a pitch is spelt: a letter c d e f g a h and its accidental (-1 flat, 0 natural, +1 sharp).
struct Spelling {
  char letter = 0;  ///< 0: let the writer spell it from the key
  int8_t accidental = 0;
};

/// The MIDI key of each natural letter in the octave of middle c (our c without marks), c d e f g a h.
inline constexpr std::array<int, 7> kLetterKeys = {60, 62, 64, 65, 67, 69, 71};

/// The index of a letter c d e f g a h in kKeyLetterOrder; 7 for any other.
int LetterIndex(char letter);
/// The letter at an index of kKeyLetterOrder.
char LetterAt(int index);

/// The pitch class 0..11 of a MIDI key, c being 0.
int PitchClass(int key);

/// The accidental of every letter under a key of `fifths` (-7..7, flats negative): -1, 0 or +1, by letter index.
std::array<int, 7> KeyAccidentals(int fifths);

/// The accidental that makes letter index `letter` sound as `pitchClass`, if one of flat, natural or sharp does.
std::optional<int> AccidentalFor(int letter, int pitchClass);

/// A pitch as the key reads it: the notes of the scale as the key signature has them, the
/// leading note of a minor key raised, other notes natural where they can be, else sharp in
/// sharp keys and flat in flat keys (b for the B flat of C major).
Spelling SpellFromKey(int key, int fifths, bool minor);

/// The key of `fifths` moved by `semitones`: the one of at most six accidentals, keeping the side of sharps or
/// flats `fifths` is on where both are six.
int TransposedFifths(int fifths, int semitones);

}  // namespace spieluhr
