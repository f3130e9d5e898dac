#pragma once
// Playing in real time on a device of this machine, with the keys of the controlling terminal.

#include "app/options.h"
#include "player/player.h"

namespace spieluhr {

/// Asks the kernel to end the waits within a microsecond of their deadline, not the default 50.
void RequestFineWakeups();

/// Plays the score on the device the options name; returns the exit status, or ends the program by the
/// signal that stopped the tune.
int PlayLive(PlayerState& s, int scoreFd, int echoFd, const Options& options);

}  // namespace spieluhr
