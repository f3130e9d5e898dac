#pragma once
// A FILE of another format turned into a score: written out by --import, or
// handed to the player in place of the file.

#include <string>
#include <variant>

#include "app/options.h"

namespace spieluhr {

/// The descriptor to play the score from: FILE itself, or a new one holding the score imported from it.
struct ScoreToPlay {
  int fd;
};
/// The program is done with FILE and ends with this exit status (0 after --import wrote the score).
struct ExitWith {
  int code;
};
/// What becomes of FILE: a score to play, or the end of the program.
using ScoreSource = std::variant<ScoreToPlay, ExitWith>;

/// With --import, --from or a FILE named and made as an importer's format, imports what `scoreFd` holds:
/// --import writes the score and ends; otherwise the score comes back as a descriptor to play.
/// Faults and warnings go to stderr as "FILE: PLACE: text"; -q silences the warnings.
ScoreSource ImportIfAsked(int scoreFd, Mode mode, const Options& options);

}  // namespace spieluhr
