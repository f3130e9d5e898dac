#pragma once
// What the options ask of the player, the same for playing and for every kind of rendering.

#include "app/options.h"
#include "player/player.h"

namespace spieluhr {

/// The player's settings from the options; the caller adds its listeners and the lead-in.
inline PlayerConfig PlayerConfigFor(const Options& options) {
  return PlayerConfig{.quietEcho = options.quiet,
                      .passes = options.passes,
                      .start = options.start,
                      .stop = options.stop,
                      .tempoPercent = options.tempoPercent,
                      .transpose = options.transpose};
}

}  // namespace spieluhr
