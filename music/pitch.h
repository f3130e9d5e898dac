#pragma once
// Pitches: concert a and the PC timer whose divisor sets every tone the program plays.

#include <cstdint>

namespace spieluhr {

/// Concert pitch: a' in Hz, MIDI key 69.
inline constexpr double kConcertA = 440.0;
inline constexpr int kConcertAMidiKey = 69;

/// Rate of the PC timer whose divisor sets the pitch.
inline constexpr uint32_t kPcTimerHz = 1193181;
/// Frequencies up to this leave the tone generator untouched.
inline constexpr uint16_t kHighestInaudibleHz = 18;

/// The pitch the PC timer produces for `hz`: 1193181 / (1193181 div hz); 0 for hz = 0.
double PcTimerHz(uint16_t hz);

}  // namespace spieluhr
