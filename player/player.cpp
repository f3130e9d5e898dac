#include "player/player.h"

#include <unistd.h>

#include <cstdio>

#include "player/keys.h"
#include "score/commands.h"
#include "score/notes.h"
#include "score/program_end.h"
#include "score/reader.h"

namespace spieluhr {

namespace {

constexpr uint16_t kFinalPauseMs = 50;

void PlayNote(PlayerState& s) {
  s.NoteValue = ReadNumber(s);
  if (s.NoteValue <= 0) s.NoteValue = 1;
  s.Duration = static_cast<int16_t>(s.Tempo / s.NoteValue);
  if (s.CurrentChar == '.') {
    s.Duration = static_cast<int16_t>(s.Duration + s.Duration / 2);
    s.CurrentChar = NextChar(s);
  }
  if (s.Frequency != kRest) s.platform.tone->StartTone(s.Frequency);
  s.platform.tone->WaitMs(static_cast<uint16_t>(s.Duration));
  s.platform.tone->StopTone();
}

// One item of the score; true when the tune has ended.
bool PlayItem(PlayerState& s) {
  switch (s.CurrentChar) {
    case ' ':
      return true;
    case '%':
    case '&':
      if (DoCommand(s)) return true;
      break;
    case '+':
      s.OctaveShift = static_cast<int16_t>(s.OctaveShift + 1);
      s.CurrentChar = NextChar(s);
      break;
    case '-':
      s.OctaveShift = static_cast<int16_t>(s.OctaveShift - 1);
      s.CurrentChar = NextChar(s);
      break;
    default:
      s.Frequency = ParseNote(s);
      if (s.Frequency == kStop) return true;
      PlayNote(s);
      break;
  }
  return s.platform.keys->KeyWaiting() && HandleKey(s);
}

void WriteErrorLine(int fd, const char* text, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, text, size);
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void StartPlayer(PlayerState& s, int scoreFd, int echoFd, Platform platform) {
  // What the command line set up outlives the reset: the quiet echo and a listener for text lines.
  bool discard = s.output.discard;
  TextLineListener* textLines = s.textLines;
  s = PlayerState{};
  s.platform = platform;
  s.textLines = textLines;
  AttachStreams(s.input, scoreFd, s.output, echoFd);
  s.output.discard = discard;
  s.ReferencePitch = 440.0;
  s.Tempo = 2000;
  s.OctaveShift = 0;
  BuildPitchTable(s);
  s.KeySignature.fill(0);
  s.CurrentChar = NextChar(s);
}

void PlayScore(PlayerState& s) {
  for (;;) {
    ++s.loopPasses;
    ThrowIfSignalled();  // a signal met no wait or read to cut short: a run of 0 ms notes
    if (PlayItem(s)) break;
  }
  s.platform.tone->StopTone();
  s.platform.tone->WaitMs(kFinalPauseMs);
}

void ReportRuntimeError(EchoOutput& out, int number, ErrorPlace place) {
  char line[48];
  int size = std::snprintf(line, sizeof line, "Runtime error %03d at %04X:%04X.\r\n", number,
                           static_cast<unsigned>(place.segment), static_cast<unsigned>(place.offset));
  auto length = static_cast<std::size_t>(size);
  if (!out.discard) {
    ssize_t n = write(out.fd, line, length);
    if (n == size) return;
  }
  WriteErrorLine(STDERR_FILENO, line, length);
}

PlayerResult RunPlayer(PlayerState& s, int scoreFd, int echoFd, Platform platform) {
  PlayerResult result;
  try {
    try {
      StartPlayer(s, scoreFd, echoFd, platform);
      PlayScore(s);
    } catch (const ProgramEnd& end) {
      if (end.kind == ProgramEnd::Kind::RuntimeError || end.kind == ProgramEnd::Kind::Signal) throw;
      result.exitCode = end.kind == ProgramEnd::Kind::Break ? 255 : 0;
    }
    FlushEcho(s.output, kPlaceFinalWrite);
  } catch (const ProgramEnd& end) {
    try {
      FlushEcho(s.output, kPlaceFinalWrite);
    } catch (const ProgramEnd&) {
      // The report below names the first failure; a second one changes nothing.
    }
    if (end.kind == ProgramEnd::Kind::Signal) {
      result.signal = end.number;
    } else {
      ReportRuntimeError(s.output, end.number, end.place);
      result.exitCode = end.number;
    }
  }
  s.platform.tone->Finish();
  return result;
}

}  // namespace spieluhr
