#pragma once
// -o FILE: the tune rendered to a sound file or a MIDI file on a virtual clock,
// with no waits and no keyboard; the echo still goes to stdout unless -q.

#include <string>
#include <string_view>

#include "app/options.h"
#include "player/player.h"

namespace spieluhr {

/// Renders the score to options.outputPath; problems with the file are told on stderr. Returns the exit
/// status, or ends the program by the signal that stopped the rendering once the temporary is gone.
int RenderScore(PlayerState& s, int scoreFd, int echoFd, const Options& options);

}  // namespace spieluhr
