#pragma once
// --check on the command line: the report of export/check_report.h, with a
// score typed on the terminal read as in play.

#include "export/check_report.h"

namespace spieluhr {

/// Runs the score read from `scoreFd` on a virtual clock, moved by `transpose` semitones; no echo, no sound, no keys.
CheckReport CheckScore(PlayerState& s, int scoreFd, int16_t transpose = 0);

}  // namespace spieluhr
