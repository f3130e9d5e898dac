#pragma once
// Keyboard control during play: E ends the tune, S and L change the tempo.

#include "score/player_state.h"

namespace spieluhr {

/// Takes the waiting key and acts on it; true when the tune is to end.
bool HandleKey(PlayerState& s);

}  // namespace spieluhr
