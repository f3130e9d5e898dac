#pragma once
// Keyboard control during play: E ends the tune at once, S and L change the tempo from the next note.

#include "score/player_state.h"

namespace spieluhr {

/// True when a key waits to be acted on: one held from a note, or one at the keyboard.
bool KeyWaits(PlayerState& s);

/// Takes the waiting key and acts on it; true when the tune is to end.
bool HandleKey(PlayerState& s);

/// During a note: takes every key pressed so far. E takes back what the device holds and is true: the tune
/// ends now. The others are held for HandleKey after the note, the break key before the rest.
bool TakeKeysDuringNote(PlayerState& s);

}  // namespace spieluhr
