/*
 * Acts on keys pressed while a tune plays, now or after the current note. Keys taken during a note
 * wait in s.heldKeys, and HandleKey empties that queue before it turns to the keyboard, one key a
 * call. It is called after KeyWaits, because taking a key from an idle keyboard can block.
 */
#include "player/keys.h"

#include "score/exit_status.h"
#include "score/program_end.h"
#include "score/reader.h"

namespace spieluhr {

namespace {

constexpr int16_t kTempoStep = 100;

void ChangeTempo(PlayerState& s, int16_t step) {
  s.Tempo = static_cast<int16_t>(s.Tempo + step);
  Tell(s, [&](PlayListener& l) { l.TempoChanged({s.tuneMs, s.input.taken, s.Tempo, true}); });
  EchoLineBreak(s);
  EchoText(s, "Tempo = ");
  EchoNumber(s, s.Tempo);
  EchoLineBreak(s);
}

bool IsEndKey(int key) { return key == 'E' || key == 'e'; }

// What the device still holds of the note is taken back: the tune falls silent now.
void EndAtOnce(PlayerState& s) {
  s.platform.tone->DropQueued();
  s.heldKeys.clear();
}

int TakeOldestKey(PlayerState& s) {
  if (s.heldKeys.empty()) return s.platform.keys->TakeKey();
  int key = s.heldKeys.front();
  s.heldKeys.pop_front();
  return key;
}

}  // namespace

bool KeyWaits(PlayerState& s) {
  // Keys are held only from a keyboard that can have them.
  return s.keysCanWait && (!s.heldKeys.empty() || s.platform.keys->KeyWaiting());
}

bool TakeKeysDuringNote(PlayerState& s) {
  while (s.platform.keys->KeyWaiting()) {
    int key = s.platform.keys->TakeKey();
    if (IsEndKey(key)) {
      EndAtOnce(s);
      return true;
    }
    if (key == kBreakKey) {
      // With S and L already held, the queue becomes break, S, L, so HandleKey throws before
      // either changes the tempo.
      s.heldKeys.push_front(key);
    } else {
      s.heldKeys.push_back(key);
    }
  }
  return false;
}

bool HandleKey(PlayerState& s) {
  int key = TakeOldestKey(s);
  if (IsEndKey(key)) {
    EndAtOnce(s);
    return true;
  }
  switch (key) {
    case kBreakKey:
      throw ProgramEnd{ProgramEnd::Kind::Break, kExitBreak, {}};
    case 'S':
    case 's':
      ChangeTempo(s, -kTempoStep);
      return false;
    case 'L':
    case 'l':
      ChangeTempo(s, kTempoStep);
      return false;
    // Other keys are used up without effect, including both codes of a cursor key's sequence.
    default:
      return false;
  }
}

}  // namespace spieluhr
