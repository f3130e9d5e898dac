#pragma once
// What a tune and a run start with when neither the score nor the command line says otherwise.

#include <cstdint>

#include "music/pitch.h"

namespace spieluhr {

/// The tempo (the length of a whole note in ms) at the start of the tune, and again at each pass.
inline constexpr int16_t kStartTempo = 2000;
/// The reference pitch (a' in Hz) at the start of the tune, and again at each pass.
inline constexpr double kStartReferencePitch = kConcertA;
/// The sample rate of the sound card and the sound files (--rate).
inline constexpr uint32_t kDefaultSampleRate = 48000;
/// The loudness of the sound card and the sound files, from 0 to 100 (--volume).
inline constexpr int kDefaultVolumePercent = 25;

}  // namespace spieluhr
