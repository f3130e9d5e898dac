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

/// What a run is asked for besides the streams and the devices.
struct PlayerConfig {
  bool quietEcho = false;  ///< nothing written to the echo stream
  bool reportRuntimeError = true;  ///< false: a failed read or write is only told to the listeners
  PlayListeners listeners{};  ///< told of everything played, in order
  uint32_t passes = 1;  ///< how often the whole score is played; 0: until the E key or a break
};

/// Runs the whole program on `s`, the score as often as `config.passes` asks, and returns how it ended; the
/// listeners hear an Ended event last. Never throws.
PlayerResult RunPlayer(PlayerState& s, int scoreFd, int echoFd, Platform platform, const PlayerConfig& config = {});

}  // namespace spieluhr
