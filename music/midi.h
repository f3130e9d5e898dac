#pragma once
// MIDI's numbers for what the program plays: the nearest key and bend to a pitch,
// and the General MIDI program that sounds like its square wave.

#include <cstdint>

#include "music/tempo.h"

namespace spieluhr {

/// General MIDI "Lead 1 (square)", counting from 0.
inline constexpr uint8_t kMidiSquareLead = 80;
/// The tempo of a MIDI file until it sets one.
inline constexpr uint32_t kMidiDefaultQuarterMicroseconds = QuarterMicroseconds(kDefaultQuartersPerMinute);

/// The pitch-bend range a MIDI pitch counts in (RPN 0), in semitones either way.
inline constexpr int kMidiBendRangeSemitones = 2;

/// The MIDI key nearest to `hz` (may lie outside 0..127) and the 14-bit bend that makes up the rest.
struct MidiPitch {
  int key;
  uint16_t bend;  ///< 8192 is no bend
};
MidiPitch NearestMidiPitch(double hz);
/// The MIDI pitch of a tone of `hz` as it sounds: at the pitch the PC timer gives.
MidiPitch MidiPitchOfTone(uint16_t hz);

}  // namespace spieluhr
