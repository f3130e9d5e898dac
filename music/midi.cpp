/*
 * Splits a frequency into the nearest MIDI key and a bend for the remainder.
 */
#include "music/midi.h"

#include <algorithm>
#include <cmath>

#include "music/pitch.h"

namespace spieluhr {

MidiPitch NearestMidiPitch(double hz) {
  double semitones = kConcertAMidiKey + 12 * std::log2(hz / kConcertA);
  double key = std::round(semitones);
  // Half a semitone up gives 8192 + 0.5 * 8192 / 2 = 10240.
  double bend = std::round(8192 + (semitones - key) * 8192 / kMidiBendRangeSemitones);
  return MidiPitch{static_cast<int>(key), static_cast<uint16_t>(std::clamp(bend, 0.0, 16383.0))};
}

MidiPitch MidiPitchOfTone(uint16_t hz) { return NearestMidiPitch(PcTimerHz(hz)); }

}  // namespace spieluhr
