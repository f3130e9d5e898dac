/*
 * Maps notes to names and to numbers on the MIDI scale. SpelledKey and SpelledName go by the
 * letter and accidental of a note. KeyName has only the number to go by, so it gives one fixed
 * name per key and octave.
 */
#include "export/note_names.h"

namespace spieluhr {

namespace {

int NaturalSemitone(uint8_t letter) {
  switch (letter) {
    case 'c':
      return 0;
    case 'd':
      return 2;
    case 'e':
      return 4;
    case 'f':
      return 5;
    case 'g':
      return 7;
    case 'a':
      return 9;
    default:
      return 11;  // h, and b as h flat
  }
}

// Rounds down where plain division cuts toward zero: -1 over 12 gives -1, not 0.
int FloorDiv(int a, int b) { return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0); }

}  // namespace

int KeyLetterIndex(uint8_t letter) {
  if (letter == 'b') return 6;
  for (int i = 0; i < kKeyLetters; ++i) {
    if (kKeyLetterOrder[i] == letter) return i;
  }
  return -1;
}

int SemitoneOf(uint8_t letter, Accidental accidental) {
  // b is already h flat, so its accidental is not applied again.
  if (letter == 'b') return 10;
  int semitone = NaturalSemitone(letter);
  if (accidental == Accidental::Sharp) return semitone + 1;
  if (accidental == Accidental::Flat) return semitone - 1;
  return semitone;
}

int OctaveOf(const NoteEvent& note) { return int{note.octaveMarks} + int{note.octaveShift}; }

// An unmarked his with no shift gives 60 + 12 = 72, the same key as c'.
int SpelledKey(const NoteEvent& note) { return 60 + 12 * OctaveOf(note) + SemitoneOf(note.letter, note.sounding); }

std::string SpelledName(uint8_t letter, Accidental accidental) {
  if (letter == 'b' || (letter == 'h' && accidental == Accidental::Flat)) return "b";
  std::string name(1, static_cast<char>(letter));
  if (accidental == Accidental::Sharp) return name + "is";
  if (accidental != Accidental::Flat) return name;
  // e and a take the s alone.
  return letter == 'e' || letter == 'a' ? name + "s" : name + "es";
}

std::string OctaveMarks(int octave) {
  return octave >= 0 ? std::string(static_cast<std::size_t>(octave), '\'')
                     : std::string(static_cast<std::size_t>(-octave), ',');
}

std::string KeyName(int key) {
  static constexpr const char* kNames[12] = {"c", "cis", "d", "es", "e", "f", "fis", "g", "gis", "a", "b", "h"};
  // Key 59 lies in octave -1 at index 11, so its name is "h,".
  int octave = FloorDiv(key - 60, 12);
  return kNames[key - 60 - 12 * octave] + OctaveMarks(octave);
}

}  // namespace spieluhr
