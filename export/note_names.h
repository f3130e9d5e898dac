#pragma once
// Our names of the notes the player tells of, and where they stand on the
// twelve-key scale, for the exporters that write notes as names or draw them by pitch.

#include <string>

#include "music/letters.h"
#include "score/events.h"

namespace spieluhr {

/// The index of a letter in kKeyLetterOrder (b counts as h), or -1.
int KeyLetterIndex(uint8_t letter);

/// Semitones of a letter (c d e f g a h, or b) with its accidental above its octave's c: ces is -1, his is 12.
int SemitoneOf(uint8_t letter, Accidental accidental);

/// The octave of a note counted from the one that holds a = 440: its marks plus the shift in force.
int OctaveOf(const NoteEvent& note);

/// The key of the note as it is spelt, on the MIDI scale: our c without marks is 60, a is 69.
int SpelledKey(const NoteEvent& note);

/// Our name of a letter with an accidental: c, cis, des, es, as, b (h flat), his ...
std::string SpelledName(uint8_t letter, Accidental accidental);

/// Octave marks as a score writes them: one "'" per octave up, one "," per octave down.
std::string OctaveMarks(int octave);

/// The name of the key number `key` as a keyboard labels it: c cis d es e f fis g gis a b h, with octave marks.
std::string KeyName(int key);

}  // namespace spieluhr
