#pragma once
// Where a MIDI file's bars begin. Many files start an upbeat at once, as if it were a whole bar, and many
// play a beat of silence before their first downbeat, so neither the first note nor the file's own count
// of bars says it; the accents the notes are played with, or their rhythm, tell where the bars fall.

#include <cstdint>
#include <vector>

#include "import/imported_tune.h"

namespace spieluhr {

/// A note of any voice, as the search for the bar lines weighs it.
struct PhaseNote {
  uint64_t start = 0;
  uint64_t end = 0;
  int voice = 0;  ///< notes of one voice follow one another; each voice is weighed on its own
  uint8_t velocity = 0;
};

/// How many ticks after `from` (the first note) the first bar of `meter` begins, less than a bar:
/// `presumed` unless the notes that start in [from, to) say plainly that the bars fall elsewhere. The bars of
/// a meter the file does not state (`stated` false) are moved only on the plainest evidence.
uint64_t PickupTicks(std::vector<PhaseNote> notes, const MeterChange& meter, uint32_t ticksPerQuarter, uint64_t from,
                     uint64_t to, bool stated, uint64_t presumed);

}  // namespace spieluhr
