#pragma once
// What every imported tune must hold, whatever the input: the fuzzers stop at the first breach.

#include <cstdio>
#include <cstdlib>

#include "formats/imported_tune.h"

namespace spieluhr {

/// Aborts with a line on stderr when the notes overlap, run backwards or past the end, or a map is unsorted.
inline void CheckImportedTune(const ImportedTune& tune) {
  auto fail = [](const char* what) {
    std::fprintf(stderr, "imported tune: %s\n", what);
    std::abort();
  };
  if (tune.ticksPerQuarter == 0) fail("no ticks per quarter");
  uint64_t end = 0;
  for (const ImportedNote& n : tune.notes) {
    if (n.lengthTick == 0) fail("a note of no length");
    if (n.startTick < end) fail("notes overlap or run backwards");
    end = n.startTick + n.lengthTick;
    if (end < n.startTick) fail("a note's end wraps around");
  }
  if (tune.endTick < end) fail("the tune ends before its last note");
  for (size_t i = 1; i < tune.tempos.size(); ++i) {
    if (tune.tempos[i].tick < tune.tempos[i - 1].tick) fail("tempo changes out of order");
  }
  for (const TempoChange& t : tune.tempos) {
    if (t.microsecondsPerQuarter == 0 || t.microsecondsPerQuarter > 0xFFFFFF) fail("a tempo MIDI cannot hold");
  }
  for (size_t i = 1; i < tune.keys.size(); ++i) {
    if (tune.keys[i].tick < tune.keys[i - 1].tick) fail("key changes out of order");
  }
  for (const KeyChange& k : tune.keys) {
    if (k.fifths < -7 || k.fifths > 7) fail("a key beyond seven sharps or flats");
  }
  for (size_t i = 1; i < tune.meters.size(); ++i) {
    if (tune.meters[i].tick < tune.meters[i - 1].tick) fail("meter changes out of order");
  }
  for (const MeterChange& m : tune.meters) {
    if (m.numerator == 0 || m.denominator == 0) fail("a meter of zero");
  }
  for (size_t i = 1; i < tune.texts.size(); ++i) {
    if (tune.texts[i].tick < tune.texts[i - 1].tick) fail("texts out of order");
  }
}

}  // namespace spieluhr
