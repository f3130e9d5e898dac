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

}  // namespace

bool HandleKey(PlayerState& s) {
  int key = s.platform.keys->TakeKey();
  switch (key) {
    case kBreakKey:
      throw ProgramEnd{ProgramEnd::Kind::Break, kExitBreak, {}};
    case 'E':
    case 'e':
      // What the device still holds of the note is taken back: the tune falls silent now.
      s.platform.tone->DropQueued();
      return true;
    case 'S':
    case 's':
      ChangeTempo(s, -kTempoStep);
      return false;
    case 'L':
    case 'l':
      ChangeTempo(s, kTempoStep);
      return false;
    default:
      return false;
  }
}

}  // namespace spieluhr
