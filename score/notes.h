#pragma once
// Notes: German note names turned into frequencies through a Pythagorean
// pitch table, the key signature and the octave marks.

#include <cstdint>

#include "music/spelling.h"
#include "score/player_state.h"

namespace spieluhr {

/// Fills PitchTable from ReferencePitch: ratio p/q of each note, rounded half away from zero, low 16 bits.
void BuildPitchTable(PlayerState& s);

/// Reads the note at CurrentChar and returns its frequency: 0 rest, 1 stop (a wrong character).
uint16_t ParseNote(PlayerState& s);

/// The frequency after shifting by `octaves` (left up, right down) in 16 bits, in constant time.
uint16_t ShiftOctaves(uint16_t frequency, int16_t octaves);

/// The pitch-table entry of a spelt note, counting from 1 as the table does; B sharp is entry 21.
int PitchIndex(const Spelling& spelling);

/// The key-signature index of a note letter (c d e f g a h, either case), or 0 for any other byte.
int KeySignatureIndex(uint8_t letter);

}  // namespace spieluhr
