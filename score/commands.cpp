#include "score/commands.h"

#include <string>

#include "score/notes.h"
#include "score/program_end.h"
#include "score/reader.h"

namespace spieluhr {

namespace {

void SetKeyMark(PlayerState& s, uint8_t mark) {
  s.CurrentChar = NextChar(s);
  int index = KeySignatureIndex(s.CurrentChar);
  // Without a note letter the program ends on the spot: no message, no pause.
  if (index == 0) throw ProgramEnd{ProgramEnd::Kind::Immediate, 0, {}};
  s.KeySignature[index] = mark;
  s.keyMarked = true;
  if (s.transpose == 0)
    Tell(s, [&](PlayListener& l) {
      l.KeySignatureMarked({s.tuneMs, s.input.taken, static_cast<uint8_t>(s.CurrentChar | 0x20),
                            mark == kMarkSharp ? Accidental::Sharp : Accidental::Flat});
    });
  s.CurrentChar = NextChar(s);
}

// The rest of the line is shown; each "^" swallows the next blank or "_" of the line.
void ShowTextLine(PlayerState& s) {
  // The line as shown is kept only for the listeners; the character that chose this case starts it,
  // unless the score has ended there.
  bool keep = s.listeners != nullptr && s.CurrentChar != ' ';
  ScorePosition start = s.input.taken;
  std::string shown;
  if (keep) shown.push_back(static_cast<char>(s.CurrentChar));
  auto show = [&](uint8_t c) {
    EchoChar(s, c);
    if (keep) shown.push_back(static_cast<char>(c));
  };
  int16_t depth = 0;
  while (!AtLineEnd(s)) {
    std::string_view run = TakeShownRun(s, depth > 0);
    if (!run.empty()) {
      if (keep) shown.append(run);
      continue;
    }
    s.CurrentChar = ReadRawChar(s);
    if (s.CurrentChar == '^') {
      show(s.CurrentChar);
      depth = static_cast<int16_t>(depth + 1);
    } else if ((s.CurrentChar == ' ' || s.CurrentChar == '_') && depth > 0) {
      depth = static_cast<int16_t>(depth - 1);
    } else {
      show(s.CurrentChar);
    }
  }
  if (keep) Tell(s, [&](PlayListener& l) { l.TextLine({s.tuneMs, start, shown}); });
  s.CurrentChar = NextChar(s);
}

}  // namespace

bool DoCommand(PlayerState& s) {
  s.CurrentChar = NextChar(s);
  switch (s.CurrentChar) {
    case 'E':
    case 'e':
      return true;
    case 'H':
    case 'h': {
      ScorePosition letter = s.input.taken;
      s.CurrentChar = NextChar(s);
      s.ReferencePitch = ReadNumber(s);
      BuildPitchTable(s);
      Tell(s, [&](PlayListener& l) { l.ReferencePitchChanged({s.tuneMs, letter, s.ReferencePitch}); });
      return false;
    }
    case 'D':
    case 'd': {
      ScorePosition letter = s.input.taken;
      s.CurrentChar = NextChar(s);
      s.Tempo = ScaledTempo(ReadNumber(s), s.tempoPercent);
      Tell(s, [&](PlayListener& l) { l.TempoChanged({s.tuneMs, letter, s.Tempo, false}); });
      return false;
    }
    case 'B':
    case 'b':
      SetKeyMark(s, kMarkFlat);
      return false;
    case '#':
      SetKeyMark(s, kMarkSharp);
      return false;
    default:
      ShowTextLine(s);
      return false;
  }
}

}  // namespace spieluhr
