#pragma once
// Score commands after "%" or "&": end, reference pitch, tempo, key signature, text lines.

#include "score/player_state.h"

namespace spieluhr {

/// Carries out the command whose mark is in CurrentChar; true when the tune is to end.
bool DoCommand(PlayerState& s);

}  // namespace spieluhr
