#pragma once
// Notes: German note names turned into frequencies through a Pythagorean
// pitch table, the key signature and the octave marks.

#include <array>
#include <cstdint>

#include "music/spelling.h"
#include "score/player_state.h"

namespace spieluhr {

/// The pitch table, 1-based as PitchTable, built on a of `referencePitch`: ratio p/q of each note, rounded half
/// away from zero, low 16 bits.
std::array<uint16_t, kBSharpIndex + 1> PitchTableFor(double referencePitch);

/// Fills PitchTable from ReferencePitch.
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
