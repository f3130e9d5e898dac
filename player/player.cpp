#include "player/player.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <optional>

#include "music/letters.h"
#include "music/pitch.h"
#include "music/spelling.h"
#include "player/keys.h"
#include "score/cancel.h"
#include "score/commands.h"
#include "score/exit_status.h"
#include "score/notes.h"
#include "score/program_end.h"
#include "score/reader.h"

namespace spieluhr {

namespace {

EndReason PlayScore(PlayerState& s, bool closingPause);

bool Reached(const PlayerState& s, const TunePlace& place) {
  switch (place.kind) {
    case TunePlace::Kind::Time:
      return s.scoreMs >= place.ms;
    case TunePlace::Kind::Position:
      return AtOrAfter(s.itemStart, place.position);
    case TunePlace::Kind::None:
      return false;
  }
  return false;
}

void BeginPart(PlayerState& s) {
  s.partBegun = true;
  Tell(s, [&](PlayListener& l) { l.PartBegan({s.tuneMs}); });
}

// Waits out `ms` of the note or rest sounding, then for the device to catch up with the listener; a keyboard
// that asks for it is looked at that often meanwhile. The tune's time goes on by what was waited. True when E
// ended the tune.
bool WaitOutNote(PlayerState& s, uint16_t ms) {
  const uint16_t every = s.keyLookEveryMs;
  const bool looks = every != 0;
  const uint16_t slice = looks ? every : UINT16_MAX;
  uint16_t waited = 0;
  do {
    auto part = std::min<uint16_t>(slice, static_cast<uint16_t>(ms - waited));
    s.platform.tone->WaitMs(part);
    waited = static_cast<uint16_t>(waited + part);
    s.tuneMs += part;
    if (looks && TakeKeysDuringNote(s)) return true;
  } while (waited < ms);
  // A device with a deep queue spends most of the note's real time here.
  while (!s.platform.tone->WaitForListener(slice)) {
    if (looks && TakeKeysDuringNote(s)) return true;
  }
  return false;
}

// Plays the note or rest just read, as much of it as lies in the part; the reason when the tune ended in it:
// the part's stop came, or E.
std::optional<EndReason> PlayNote(PlayerState& s) {
  s.NoteValue = ReadNumber(s);
  if (s.NoteValue <= 0) s.NoteValue = 1;
  // A division takes as long as a dozen other steps; at tempo 0 every note is 0 ms.
  s.Duration = s.Tempo == 0 ? int16_t{0} : static_cast<int16_t>(s.Tempo / s.NoteValue);
  bool dotted = s.CurrentChar == '.';
  if (dotted) {
    s.Duration = static_cast<int16_t>(s.Duration + s.Duration / 2);
    s.CurrentChar = NextChar(s);
  }
  auto length = static_cast<uint16_t>(s.Duration);
  // A score at tempo 0 on the silent device is read as fast as it can be.
  if (length == 0 && s.zeroLengthNotesVanish) return std::nullopt;
  // The part may begin or end within the note: only the time between sounds and is told.
  uint64_t begin = s.scoreMs;
  uint64_t end = begin + length;
  s.scoreMs = end;
  bool beginsHere = !s.partBegun && s.partStart.kind == TunePlace::Kind::Time && s.partStart.ms < end;
  if (!s.partBegun && !beginsHere) {
    if (!s.soundLeadIn) return std::nullopt;
    if (s.Frequency != kRest) s.platform.tone->StartTone(s.Frequency);
    s.platform.tone->WaitMs(length);
    s.platform.tone->StopTone();
    return std::nullopt;
  }
  uint64_t from = beginsHere ? s.partStart.ms : begin;
  bool stopsHere = s.partStop.kind == TunePlace::Kind::Time && s.partStop.ms < end;
  uint64_t to = stopsHere ? std::max(s.partStop.ms, from) : end;
  bool leadInSounds = beginsHere && s.soundLeadIn;
  if (leadInSounds) {
    if (s.Frequency != kRest) s.platform.tone->StartTone(s.Frequency);
    s.platform.tone->WaitMs(static_cast<uint16_t>(from - begin));
  }
  if (beginsHere) BeginPart(s);
  auto heard = beginsHere || stopsHere ? static_cast<uint16_t>(to - from) : length;
  Tell(s, [&](PlayListener& l) {
    NoteEvent note{s.tuneMs,      s.itemStart, s.note.letter, s.note.written, s.note.Sounding(), s.note.octaveMarks,
                   s.OctaveShift, s.NoteValue, dotted,        heard,          s.Frequency};
    if (s.note.letter == 'p') {
      l.Rest(note);
    } else {
      l.Note(note);
    }
  });
  // Listeners hear of a tone of 0 ms that leaves no trace; it is not played.
  if (heard == 0 && !leadInSounds && !s.zeroLengthTonesPlay)
    return stopsHere ? std::optional(EndReason::ScoreEnd) : std::nullopt;
  if (s.Frequency != kRest && !leadInSounds) s.platform.tone->StartTone(s.Frequency);
  bool endKey = WaitOutNote(s, heard);
  s.platform.tone->StopTone();
  if (endKey) return EndReason::EndKey;
  if (stopsHere) return EndReason::ScoreEnd;
  return std::nullopt;
}

// The key the marks in force make, as fifths: each sharp one up, each flat one down.
int KeyFifths(const PlayerState& s) {
  int fifths = 0;
  for (uint8_t letter : kKeyLetterOrder) {
    uint8_t mark = s.KeySignature[static_cast<std::size_t>(KeySignatureIndex(letter))];
    fifths += mark == kMarkSharp ? 1 : mark == kMarkFlat ? -1 : 0;
  }
  return fifths;
}

// The marks of the moved key not yet told, in the order a key signature adds them; told once the key
// commands before a note have all been read, so that G major's "%#f" up a tone is "%#f %#c %#g".
void TellTransposedKey(PlayerState& s, int fifths) {
  s.keyMarked = false;
  std::array<int, 7> wanted = KeyAccidentals(fifths);
  for (int letter : fifths >= 0 ? kSharpOrder : kFlatOrder) {
    auto& told = s.transposedKey[static_cast<std::size_t>(letter)];
    int want = wanted[static_cast<std::size_t>(letter)];
    if (want == 0 || want == told) continue;
    told = static_cast<int8_t>(want);
    Tell(s, [&](PlayListener& l) {
      l.KeySignatureMarked(
          {s.tuneMs, s.itemStart, kKeyLetterOrder[letter], want > 0 ? Accidental::Sharp : Accidental::Flat});
    });
  }
}

int AccidentalValue(Accidental accidental) {
  return accidental == Accidental::Sharp ? 1 : accidental == Accidental::Flat ? -1 : 0;
}

// The pitch an entry with `octaves` marks and the shift would have before 16 bits wrap it.
double UnwrappedHz(const PlayerState& s, int entry, int octaves) {
  return s.PitchTable[static_cast<std::size_t>(entry)] * std::ldexp(1.0, octaves + s.OctaveShift);
}

bool InRange(double hz) { return hz > kHighestInaudibleHz && hz <= UINT16_MAX; }

// The note just read, moved by the semitones asked for and spelt in the moved key; a note the move takes out of
// the notation's range is played octaves further in, and the listeners are told so.
void Transpose(PlayerState& s) {
  int fifths = TransposedFifths(KeyFifths(s), s.transpose);
  if (s.keyMarked) TellTransposedKey(s, fifths);
  if (s.note.letter == 'p') return;
  int letter = s.note.letter == 'b' ? 6 : LetterIndex(static_cast<char>(s.note.letter));
  int key = kLetterKeys[static_cast<std::size_t>(letter)] + AccidentalValue(s.note.Sounding()) +
            12 * s.note.octaveMarks + s.transpose;
  bool wasInRange = InRange(UnwrappedHz(s, s.note.entry, s.note.octaveMarks));
  Spelling spelling = SpellFromKey(key, fifths, false);
  int movedLetter = LetterIndex(spelling.letter);
  int offset = key - (kLetterKeys[static_cast<std::size_t>(movedLetter)] + spelling.accidental);
  int octaves = offset >= 0 ? offset / 12 : -((-offset + 11) / 12);
  int entry = PitchIndex(spelling);
  int spelt = octaves;
  bool movedIn = false;
  if (wasInRange) {
    while (!InRange(UnwrappedHz(s, entry, octaves))) {
      octaves += UnwrappedHz(s, entry, octaves) > UINT16_MAX ? -1 : 1;
      movedIn = true;
    }
  }
  int marked = s.transposedKey[static_cast<std::size_t>(movedLetter)];
  bool bFlat = movedLetter == 6 && spelling.accidental < 0 && marked >= 0;
  s.note.letter = bFlat ? 'b' : static_cast<uint8_t>(spelling.letter);
  s.note.written = spelling.accidental == marked || bFlat ? Accidental::None
                   : spelling.accidental == 0             ? Accidental::Natural
                   : spelling.accidental > 0              ? Accidental::Sharp
                                                          : Accidental::Flat;
  s.note.entry = static_cast<uint8_t>(entry);
  s.note.octaveMarks = static_cast<int16_t>(octaves);
  s.Frequency =
      ShiftOctaves(ShiftOctaves(s.PitchTable[static_cast<std::size_t>(entry)], s.note.octaveMarks), s.OctaveShift);
  if (movedIn)
    std::fprintf(stderr, "spieluhr: %u:%u: the note transposed leaves the range of the notation; played %s\n",
                 s.itemStart.line, s.itemStart.column, octaves > spelt ? "higher" : "lower");
}

void ShiftOctave(PlayerState& s, int16_t step) {
  s.OctaveShift = static_cast<int16_t>(s.OctaveShift + step);
  Tell(s, [&](PlayListener& l) { l.OctaveShifted({s.tuneMs, s.itemStart, s.OctaveShift}); });
  s.CurrentChar = NextChar(s);
}

// One item of the score; the reason when the tune has ended.
std::optional<EndReason> PlayItem(PlayerState& s) {
  s.itemStart = s.input.taken;
  if (s.CurrentChar != ' ') {
    if (Reached(s, s.partStop)) return EndReason::ScoreEnd;
    if (!s.partBegun && Reached(s, s.partStart)) BeginPart(s);
  }
  switch (s.CurrentChar) {
    case ' ':
      return EndReason::ScoreEnd;
    case '%':
    case '&':
      if (DoCommand(s)) return EndReason::EndCommand;
      break;
    case '+':
      ShiftOctave(s, 1);
      break;
    case '-':
      ShiftOctave(s, -1);
      break;
    default:
      s.Frequency = ParseNote(s);
      if (s.Frequency == kStop) return s.note.letter == 0 ? EndReason::WrongCharacter : EndReason::StopNote;
      if (s.transpose != 0) Transpose(s);
      if (std::optional<EndReason> end = PlayNote(s)) return end;
      break;
  }
  if (KeyWaits(s) && HandleKey(s)) return EndReason::EndKey;
  return std::nullopt;
}

EndReason ReasonOf(const ProgramEnd& end) {
  switch (end.kind) {
    case ProgramEnd::Kind::Immediate:
      return EndReason::KeySignatureAbort;
    case ProgramEnd::Kind::Break:
      return EndReason::BreakKey;
    case ProgramEnd::Kind::RuntimeError:
      return EndReason::ReadError;
    case ProgramEnd::Kind::Signal:
      return EndReason::Signal;
  }
  return EndReason::ReadError;
}

// The tune's own start values, at the first pass and at each that follows.
// A tempo scaled for this run is told, as the tempo the tune starts with.
void SetTuneDefaults(PlayerState& s) {
  s.ReferencePitch = kStartReferencePitch;
  s.Tempo = ScaledTempo(kStartTempo, s.tempoPercent);
  s.OctaveShift = 0;
  BuildPitchTable(s);
  s.KeySignature.fill(kMarkNone);
  s.transposedKey.fill(0);
  s.keyMarked = true;  // a moved tune tells its key before the first note
  s.scoreMs = 0;
  s.partBegun = s.partStart.kind == TunePlace::Kind::None;
}

void TellScaledTempo(PlayerState& s) {
  if (s.Tempo == kStartTempo) return;
  Tell(s, [&](PlayListener& l) { l.TempoChanged({s.tuneMs, ScorePosition{}, s.Tempo, false}); });
}

// The first pass's score, kept in memory for the passes that follow.
class ScoreCopy {
 public:
  explicit ScoreCopy(bool wanted) {
    if (!wanted) return;
    fd_ = memfd_create("spieluhr-score", MFD_CLOEXEC);
    if (fd_ < 0) error_ = errno;
  }
  ~ScoreCopy() {
    if (fd_ >= 0) close(fd_);
  }
  ScoreCopy(const ScoreCopy&) = delete;
  ScoreCopy& operator=(const ScoreCopy&) = delete;

  int Fd() const { return fd_; }
  void ThrowIfMissing() const {
    if (error_ != 0) throw ProgramEnd{ProgramEnd::Kind::RuntimeError, error_, kPlaceReadScore};
  }

 private:
  int fd_ = -1;
  int error_ = 0;
};

// The passes of a part follow each other with no pause between them.
bool PlaysPart(const PlayerState& s) {
  return s.partStart.kind != TunePlace::Kind::None || s.partStop.kind != TunePlace::Kind::None;
}

// A later pass: the score read again from the copy, the tune's values as at the start; the echo goes on, and
// the tune's clock goes on past the closing pause of the pass before.
void RestartTune(PlayerState& s, int copyFd, uint64_t pass) {
  if (lseek(copyFd, 0, SEEK_SET) < 0) throw ProgramEnd{ProgramEnd::Kind::RuntimeError, errno, kPlaceReadScore};
  s.input = ScoreInput{};
  s.input.fd = copyFd;
  if (!PlaysPart(s)) s.tuneMs += kClosingPauseMs;
  SetTuneDefaults(s);
  Tell(s, [&](PlayListener& l) { l.PassBegan({s.tuneMs, pass}); });
  TellScaledTempo(s);
  s.CurrentChar = NextChar(s);
}

// Each pass ends as the tune does; the E key, pressed in a pass or between two, ends them all.
EndReason PlayPasses(PlayerState& s, uint32_t passes, int copyFd) {
  for (uint64_t pass = 1;; ++pass) {
    EndReason reason = PlayScore(s, pass == passes || !PlaysPart(s));
    if (reason == EndReason::EndKey || pass == passes) return reason;
    if (KeyWaits(s) && HandleKey(s)) return EndReason::EndKey;
    RestartTune(s, copyFd, pass + 1);
  }
}

void TellEnd(PlayerState& s, EndReason reason, int errorNumber) {
  Tell(s, [&](PlayListener& l) { l.Ended({s.tuneMs, s.itemStart, reason, s.CurrentChar, errorNumber}); });
}

// Start-up: attaches the streams, sets the defaults, builds the pitch table, reads the first character.
// Every block of the score read is also written to `scoreCopyFd` unless it is -1.
void StartPlayer(PlayerState& s, int scoreFd, int echoFd, Platform platform, const PlayerConfig& config,
                 int scoreCopyFd) {
  s = PlayerState{};
  s.platform = platform;
  s.keyLookEveryMs = platform.keys->LookEveryMs();
  s.keysCanWait = platform.keys->CanHaveKeys();
  s.zeroLengthTonesPlay = platform.tone->ZeroLengthTonesMatter() || s.keyLookEveryMs != 0;
  s.listeners = config.listeners.empty() ? nullptr : &config.listeners;
  AttachStreams(s.input, scoreFd, s.output, echoFd);
  s.input.copyFd = scoreCopyFd;
  s.output.discard = config.quietEcho;
  s.output.terminal = s.output.terminal || config.echoAsOnTerminal;
  s.partStart = config.start;
  s.partStop = config.stop;
  s.soundLeadIn = config.soundLeadIn;
  s.zeroLengthNotesVanish = !s.zeroLengthTonesPlay && s.listeners == nullptr && !PlaysPart(s);
  s.tempoPercent = config.tempoPercent;
  s.transpose = config.transpose;
  SetTuneDefaults(s);
  TellScaledTempo(s);
  s.CurrentChar = NextChar(s);
}

// The main loop until the tune ends in the ordinary way, then silence and, unless another pass of a part
// follows, 50 ms; throws ProgramEnd otherwise.
EndReason PlayScore(PlayerState& s, bool closingPause) {
  std::optional<EndReason> reason;
  do {
    ++s.loopPasses;
    ThrowIfStopRequested();  // a signal met no wait or read to cut short: a run of 0 ms notes
    reason = PlayItem(s);
  } while (!reason);
  s.platform.tone->StopTone();
  if (closingPause) s.platform.tone->WaitMs(kClosingPauseMs);
  return *reason;
}

// Writes the run-time error report to the echo stream, or to stderr when the echo cannot take it.
void ReportRuntimeError(EchoOutput& out, int number, ErrorPlace place) {
  char line[48];
  int size = std::snprintf(line, sizeof line, "Runtime error %03d at %04X:%04X.\r\n", number,
                           static_cast<unsigned>(place.segment), static_cast<unsigned>(place.offset));
  auto length = static_cast<std::size_t>(size);
  if (!out.discard) {
    ssize_t n = write(out.fd, line, length);
    if (n == size) return;
  }
  WriteAll(STDERR_FILENO, line, length, OnInterrupt::Retry, false);
}

}  // namespace

PlayerResult RunPlayer(PlayerState& s, int scoreFd, int echoFd, Platform platform, const PlayerConfig& config) {
  PlayerResult result;
  bool told = false;
  ScoreCopy copy(config.passes != 1);
  try {
    try {
      StartPlayer(s, scoreFd, echoFd, platform, config, copy.Fd());
      copy.ThrowIfMissing();
      EndReason reason = PlayPasses(s, config.passes, copy.Fd());
      told = true;
      TellEnd(s, reason, 0);
    } catch (const ProgramEnd& end) {
      if (end.kind == ProgramEnd::Kind::RuntimeError || end.kind == ProgramEnd::Kind::Signal) throw;
      told = true;
      TellEnd(s, ReasonOf(end), 0);
      result.exitCode = end.kind == ProgramEnd::Kind::Break ? kExitBreak : 0;
    }
    FlushEcho(s.output, kPlaceFinalWrite);
  } catch (const ProgramEnd& end) {
    if (!told) TellEnd(s, ReasonOf(end), end.number);
    try {
      FlushEcho(s.output, kPlaceFinalWrite);
    } catch (const ProgramEnd&) {
      // The report below names the first failure; a second one changes nothing.
    }
    if (end.kind == ProgramEnd::Kind::Signal) {
      result.signal = end.number;
    } else {
      if (config.reportRuntimeError) ReportRuntimeError(s.output, end.number, end.place);
      result.exitCode = end.number;
    }
  }
  s.platform.tone->Finish();
  return result;
}

}  // namespace spieluhr
