#pragma once
// An imported tune written as a score in our notation: text lines, the tempo,
// the key signature, the notes spelt by the key and laid out in bars, and the
// end command. Every note starts within a few milliseconds of its time in the
// source, and the rounding to whole milliseconds never adds up.

#include <string>
#include <vector>

#include "import/imported_tune.h"

namespace spieluhr {

/// The onset of every note furthest from the source, for the tests and the report; in ms.
struct ScoreTiming {
  double largestOnsetErrorMs = 0;
  double meanOnsetErrorMs = 0;
  uint64_t tempoCommands = 0;
};

/// The score, with CR LF line ends; what had to be moved or left out is added to `warnings`.
std::string WriteScore(const ImportedTune& tune, std::vector<ImportWarning>& warnings, ScoreTiming* timing = nullptr);

}  // namespace spieluhr
