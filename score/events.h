#pragma once
// What the player plays, told as it plays it, in the tune's own time. Listeners
// (--check, the MIDI writer's text events, exporters, tests) follow the tune
// here instead of reading the score a second time.

#include <cstdint>
#include <string_view>
#include <vector>

#include "score/defaults.h"
#include "score/stream.h"

namespace spieluhr {

/// An accidental: as written after the letter, or as the note sounds under the key signature.
enum class Accidental : uint8_t {
  None,     ///< written: no suffix; sounding: the natural
  Sharp,    ///< "is" / "i"
  Flat,     ///< "es" / "e" / "s", or the letter b
  Natural,  ///< written ":" only
};

/// Why the tune ended.
enum class EndReason : uint8_t {
  ScoreEnd,           ///< the end of the input
  EndCommand,         ///< "%E"
  EndKey,             ///< the E key
  BreakKey,           ///< Ctrl-C: exit 255
  StopNote,           ///< a note that works out at 1 Hz
  WrongCharacter,     ///< "Falsches Zeichen"
  KeySignatureAbort,  ///< a key-signature command without a note letter: exit 0 at once
  ReadError,          ///< a failed read or write: the run-time error report
  Signal,             ///< a terminating signal
};

/// The silence after an orderly end, before the program exits.
inline constexpr uint16_t kClosingPauseMs = 50;

/// The ends that the closing pause follows; the others end the program at once.
inline bool EndsWithClosingPause(EndReason reason) {
  return reason == EndReason::ScoreEnd || reason == EndReason::EndCommand || reason == EndReason::EndKey ||
         reason == EndReason::StopNote || reason == EndReason::WrongCharacter;
}

/// A note or a rest, told when it starts to sound.
struct NoteEvent {
  uint64_t atMs = 0;       ///< tune time of its onset
  ScorePosition position;  ///< where its letter stands in the score
  uint8_t letter = 'c';    ///< c d e f g a h b, or p for a rest; lower case
  Accidental written = Accidental::None;
  Accidental sounding = Accidental::None;  ///< the entry taken: flat, natural or sharp of the letter
  int16_t octaveMarks = 0;                 ///< apostrophes minus commas of this note
  int16_t octaveShift = 0;                 ///< the "+"/"-" shift in force
  int16_t noteValue = 1;                   ///< after "0 or none is 1"
  bool dotted = false;
  uint16_t durationMs = 0;  ///< as handed to the wait
  uint16_t frequency = 0;   ///< Hz; 0 for a rest and for a note whose pitch is 0
};

/// The tempo took a value, from a "%D" command or the S and L keys.
struct TempoEvent {
  uint64_t atMs = 0;
  ScorePosition position;  ///< of the command letter; for a key, where the reader stood
  int16_t tempo = 0;       ///< ms per whole note
  bool fromKey = false;
};

/// The reference pitch took a value from "%H"; the pitch table is rebuilt.
struct ReferencePitchEvent {
  uint64_t atMs = 0;
  ScorePosition position;
  double referencePitch = 0;
};

/// A "%#" or "%B" command marked a letter.
struct KeySignatureEvent {
  uint64_t atMs = 0;
  ScorePosition position;              ///< of the letter marked
  uint8_t letter = 'c';                ///< c d e f g a h, lower case
  Accidental mark = Accidental::None;  ///< Sharp or Flat
};

/// An octave-shift mark "+" or "-".
struct OctaveShiftEvent {
  uint64_t atMs = 0;
  ScorePosition position;
  int16_t octaveShift = 0;  ///< the shift now in force
};

/// A text line, as shown: from its first character to the line end, with the blanks "^" took out.
struct TextLineEvent {
  uint64_t atMs = 0;
  ScorePosition position;  ///< of its first character
  std::string_view text;   ///< valid during the call only
};

/// The score begins again (--repeat): from here on the tempo, the reference pitch, the octave shift and the
/// key signature have their start values again.
struct PassEvent {
  uint64_t atMs = 0;
  uint64_t pass = 2;  ///< counting from 1, so the first this is told of is 2
};

/// The part asked for (--start) begins in this pass: from here on what is played sounds and is told.
struct PartEvent {
  uint64_t atMs = 0;
};

/// How the tune ended; the last event of every run.
struct EndEvent {
  uint64_t atMs = 0;       ///< tune time when it ended, before the closing pause
  ScorePosition position;  ///< where the item that ended it began (a wrong character: that character)
  EndReason reason = EndReason::ScoreEnd;
  uint8_t character = ' ';  ///< the wrong character, or the one after a key-signature command
  int errorNumber = 0;      ///< with ReadError: the error number; with Signal: the signal
};

/// Told of each thing the player plays; every method does nothing unless overridden.
class PlayListener {
 public:
  virtual ~PlayListener() = default;
  virtual void Note(const NoteEvent&) {}
  virtual void Rest(const NoteEvent&) {}
  virtual void TempoChanged(const TempoEvent&) {}
  virtual void ReferencePitchChanged(const ReferencePitchEvent&) {}
  virtual void KeySignatureMarked(const KeySignatureEvent&) {}
  virtual void OctaveShifted(const OctaveShiftEvent&) {}
  virtual void TextLine(const TextLineEvent&) {}
  virtual void PassBegan(const PassEvent&) {}
  virtual void PartBegan(const PartEvent&) {}
  virtual void Ended(const EndEvent&) {}
};

/// The listeners of one run, told in order.
using PlayListeners = std::vector<PlayListener*>;

}  // namespace spieluhr
