#pragma once
// --check on the command line: the report of export/check_report.h, with a
// score typed on the terminal read as in play.

#include "export/check_report.h"

namespace spieluhr {

/// Runs the score read from `scoreFd` on a virtual clock; no echo, no sound, no keys.
CheckReport CheckScore(PlayerState& s, int scoreFd);

}  // namespace spieluhr
