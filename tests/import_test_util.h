#pragma once
// Imported tunes written down compactly for comparisons in tests.

#include <cstdint>
#include <numeric>
#include <string>

#include "import/imported_tune.h"

namespace spieluhr::testing {

/// A tick count as a reduced fraction of a whole note: "3/16", "1", "0".
inline std::string WholeNotes(uint64_t ticks, uint32_t ticksPerQuarter) {
  const uint64_t whole = 4ull * ticksPerQuarter;
  const uint64_t g = std::gcd(ticks, whole);
  if (ticks == 0) return "0";
  if (whole / g == 1) return std::to_string(ticks / g);
  return std::to_string(ticks / g) + "/" + std::to_string(whole / g);
}

/// Every note as "KEY@START+LENGTH" in whole notes, separated by blanks: "60@0+1/8 62@1/8+1/8".
inline std::string NoteList(const ImportedTune& tune) {
  std::string out;
  for (const ImportedNote& n : tune.notes) {
    if (!out.empty()) out += ' ';
    out += std::to_string(n.key) + "@" + WholeNotes(n.startTick, tune.ticksPerQuarter) + "+" +
           WholeNotes(n.lengthTick, tune.ticksPerQuarter);
  }
  return out;
}

/// Only the keys, separated by blanks.
inline std::string KeyList(const ImportedTune& tune) {
  std::string out;
  for (const ImportedNote& n : tune.notes) out += (out.empty() ? "" : " ") + std::to_string(n.key);
  return out;
}

/// Seconds from the start of the tune to `tick`, through its tempo map.
inline double SecondsAt(const ImportedTune& tune, uint64_t tick) {
  double seconds = 0;
  uint64_t last = 0;
  uint32_t tempo = 500000;
  for (const TempoChange& change : tune.tempos) {
    if (change.tick > tick) break;
    seconds += static_cast<double>(change.tick - last) * tempo / 1e6 / tune.ticksPerQuarter;
    last = change.tick;
    tempo = change.microsecondsPerQuarter;
  }
  return seconds + static_cast<double>(tick - last) * tempo / 1e6 / tune.ticksPerQuarter;
}

/// All warnings, one "LINE:COLUMN: text" a line.
inline std::string WarningList(const ImportedTune& tune) {
  std::string out;
  for (const ImportWarning& w : tune.warnings) {
    out += std::to_string(w.place.line) + ":" + std::to_string(w.place.column) + ": " + w.text + "\n";
  }
  return out;
}

}  // namespace spieluhr::testing
