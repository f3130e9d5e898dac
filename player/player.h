#pragma once
// The player loop: start-up, one pass per item of the score, and every end of
// the program turned into flushing, silence and an exit code.

#include "score/player_state.h"

namespace spieluhr {

/// How the program ended: the exit code, or the signal it is to die of after cleaning up.
struct PlayerResult {
  int exitCode = 0;
  int signal = 0;
};

/// Start-up: attaches the streams, sets the defaults, builds the pitch table, reads the first character.
void StartPlayer(PlayerState& s, int scoreFd, int echoFd, Platform platform);

/// The main loop until the tune ends in the ordinary way, then silence and 50 ms; throws ProgramEnd otherwise.
void PlayScore(PlayerState& s);

/// Runs the whole program on `s` (started or not) and returns how it ended; never throws.
PlayerResult RunPlayer(PlayerState& s, int scoreFd, int echoFd, Platform platform);

/// Writes the run-time error report to the echo stream, or to stderr when the echo cannot take it.
void ReportRuntimeError(EchoOutput& out, int number, ErrorPlace place);

}  // namespace spieluhr
