#include "score/commands.h"

#include <string>

#include "score/notes.h"
#include "score/program_end.h"
#include "score/reader.h"

namespace spieluhr {

namespace {

enum class Mark : uint8_t { Sharp = 1, Flat = 2 };

void SetKeyMark(PlayerState& s, Mark mark) {
  s.CurrentChar = NextChar(s);
  int index = KeySignatureIndex(s.CurrentChar);
  // Without a note letter the program ends on the spot: no message, no pause.
  if (index == 0) throw ProgramEnd{ProgramEnd::Kind::Immediate, 0, {}};
  s.KeySignature[index] = static_cast<uint8_t>(mark);
  s.CurrentChar = NextChar(s);
}

// The rest of the line is shown; each "^" swallows the next blank or "_" of the line.
void ShowTextLine(PlayerState& s) {
  // The line as shown is kept only for a listener; the character that chose this case starts it,
  // unless the score has ended there.
  bool keep = s.textLines != nullptr && s.CurrentChar != ' ';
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
  if (keep) s.textLines->TextLineShown(shown);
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
    case 'h':
      s.CurrentChar = NextChar(s);
      s.ReferencePitch = ReadNumber(s);
      BuildPitchTable(s);
      return false;
    case 'D':
    case 'd':
      s.CurrentChar = NextChar(s);
      s.Tempo = ReadNumber(s);
      return false;
    case 'B':
    case 'b':
      SetKeyMark(s, Mark::Flat);
      return false;
    case '#':
      SetKeyMark(s, Mark::Sharp);
      return false;
    default:
      ShowTextLine(s);
      return false;
  }
}

}  // namespace spieluhr
