#pragma once
// A FILE of another format turned into a score: written out by --import, or
// handed to the player in place of the file.

#include <string>

#include "app/options.h"

namespace spieluhr {

/// What became of FILE: the descriptor to play from (maybe a new one holding the imported score), or an exit code.
struct ScoreSource {
  int fd = -1;       ///< -1 when the program is to exit with `exitCode`
  int exitCode = 0;
};

/// With --import, --from or a FILE named and made as an importer's format, imports what `scoreFd` holds:
/// --import writes the score and ends; otherwise the score comes back as a descriptor to play.
/// Faults and warnings go to stderr as "FILE: PLACE: text"; -q silences the warnings.
ScoreSource ImportIfAsked(int scoreFd, Mode mode, const Options& options);

}  // namespace spieluhr
