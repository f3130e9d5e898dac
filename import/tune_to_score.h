#pragma once
// An imported tune written as a score in our notation: text lines, the tempo,
// the key signature, the notes spelt by the key and laid out in bars, and the
// end command. The tempo is the source's within 1 %, chosen so that the note
// values last whole milliseconds; or, for exact timing, every note starts
// within a few milliseconds of its time in the source.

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

/// How the notes keep time with the source.
enum class Timing {
  Readable,  ///< one tempo command per tempo of the source, within 1 % of it, and the note values exact against it
  ExactMs,   ///< every onset within a few ms of the source's, with tempo commands where that needs them
};

/// The score, with CR LF line ends; what had to be moved or left out is added to `warnings`.
std::string WriteScore(const ImportedTune& tune, std::vector<ImportWarning>& warnings, ScoreTiming* timing = nullptr,
                       Timing rule = Timing::Readable);

}  // namespace spieluhr
