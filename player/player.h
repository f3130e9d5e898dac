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
  bool quietEcho = false;          ///< nothing written to the echo stream
  bool echoAsOnTerminal = false;   ///< every write of the echo reaches its descriptor at once (--follow reads it back)
  bool reportRuntimeError = true;  ///< false: a failed read or write is only told to the listeners
  PlayListeners listeners{};       ///< told of everything played, in order
  uint32_t passes = 1;             ///< how often the whole score is played; 0: until the E key or a break
  TunePlace start{};  ///< only the part from here sounds (--start); what comes before takes effect silently
  TunePlace stop{};   ///< and up to here (--stop); the passes of a part follow each other without a pause
  /// The tune before the start plays on the device too, so that a renderer dropping it gives the part's
  /// samples exactly as in the whole tune; otherwise it passes at once.
  bool soundLeadIn = false;
  uint16_t tempoPercent = 100;  ///< every tempo of the tune scaled by this (--tempo)
  int16_t transpose = 0;        ///< every note moved by this many semitones (--transpose)
};

/// Runs the whole program on `s`, the score as often as `config.passes` asks, and returns how it ended; the
/// listeners hear an Ended event last. Never throws.
PlayerResult RunPlayer(PlayerState& s, int scoreFd, int echoFd, Platform platform, const PlayerConfig& config = {});

}  // namespace spieluhr
