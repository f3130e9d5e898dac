#pragma once
// The one program-wide record of the player: the loop, the reader, the notes
// and the commands all read and write its fields. All integers wrap in 16 bits, as the notation expects.

#include <array>
#include <cstdint>
#include <deque>

#include "score/events.h"
#include "score/platform.h"
#include "score/stream.h"

namespace spieluhr {

/// Pitch-table indices: flat, natural and sharp of each letter; h has only b and h, plus our B sharp.
inline constexpr int kPitchEntries = 20;
inline constexpr int kBFlatIndex = 19;
inline constexpr int kHIndex = 20;
inline constexpr int kBSharpIndex = 21;
inline constexpr int kKeySignatureSize = 19;

/// The key-signature mark of a letter.
inline constexpr uint8_t kMarkNone = 0;
inline constexpr uint8_t kMarkSharp = 1;
inline constexpr uint8_t kMarkFlat = 2;

/// Frequency values with a meaning of their own.
inline constexpr uint16_t kRest = 0;
inline constexpr uint16_t kStop = 1;

/// The note name ParseNote read last, as written, for the listeners.
struct NoteName {
  uint8_t letter = 0;  ///< c d e f g a h b or p, lower case; 0 after a wrong character
  Accidental written = Accidental::None;
  uint8_t entry = 0;        ///< the pitch-table index taken; 0 for a rest
  int16_t octaveMarks = 0;  ///< apostrophes minus commas

  /// The accidental the note sounds with: entries come in threes, flat, natural and sharp (h's too).
  Accidental Sounding() const {
    if (entry == 0) return Accidental::None;
    constexpr Accidental kByPlace[] = {Accidental::Flat, Accidental::None, Accidental::Sharp};
    return kByPlace[(entry - 1) % 3];
  }
};

/// Where a part of the tune begins or ends: a time of the tune, or the first item at or after a place in the score.
struct TunePlace {
  enum class Kind : uint8_t { None, Time, Position };
  Kind kind = Kind::None;
  uint64_t ms = 0;         ///< with Time: ms from the start of the tune
  ScorePosition position;  ///< with Position
};

/// Whether the score position `at` lies at or after `place` (line first, then column).
inline bool AtOrAfter(const ScorePosition& at, const ScorePosition& place) {
  return at.line > place.line || (at.line == place.line && at.column >= place.column);
}

/// The tempo a run asks for: every tempo of the tune scaled by `percent` (S and L act on the result).
inline int16_t ScaledTempo(int16_t tempo, uint16_t percent) {
  if (percent == 100) return tempo;
  int64_t scaled = static_cast<int64_t>(tempo) * 100 / percent;
  return static_cast<int16_t>(scaled > INT16_MAX ? INT16_MAX : scaled < INT16_MIN ? INT16_MIN : scaled);
}

struct PlayerState {
  uint8_t CurrentChar = ' ';    ///< the reader's lookahead; a space means the score has ended
  int16_t NoteValue = 0;        ///< the number after a note: 1 whole, 2 half, 4 quarter ...
  int16_t Duration = 0;         ///< length of the current note in ms
  int16_t Tempo = kStartTempo;  ///< length of a whole note in ms
  uint16_t Frequency = 0;       ///< pitch of the current note; 0 rest, 1 stop
  double ReferencePitch = kStartReferencePitch;
  int16_t OctaveShift = 0;
  std::array<uint16_t, kBSharpIndex + 1> PitchTable{};        ///< 1-based; entry 21 is B sharp
  std::array<uint8_t, kKeySignatureSize + 1> KeySignature{};  ///< 1-based; kMarkNone, kMarkSharp, kMarkFlat

  ScoreInput input;
  EchoOutput output;
  Platform platform;
  uint16_t keyLookEveryMs = 0;         ///< the keyboard's LookEveryMs, asked once at the start
  bool keysCanWait = true;             ///< the keyboard's CanHaveKeys, asked once at the start
  bool zeroLengthTonesPlay = true;     ///< a tone of 0 ms is played: the device keeps a trace, or keys are looked for
  bool zeroLengthNotesVanish = false;  ///< a note of 0 ms leaves nothing: no tone is played, nobody listens, no part
  const PlayListeners* listeners = nullptr;  ///< null when nobody listens, so that telling costs nothing
  NoteName note;
  ScorePosition itemStart;      ///< where the item being carried out began
  uint64_t tuneMs = 0;          ///< the tune's time as heard: the lengths of the notes and rests played so far
  uint64_t scoreMs = 0;         ///< the time in the score of this pass, counting what a part leaves out too
  TunePlace partStart;          ///< the part played begins here; None: at the start
  TunePlace partStop;           ///< and ends here; None: at the end
  bool partBegun = true;        ///< the part has begun: notes sound and are told
  bool soundLeadIn = false;     ///< the tune before the part plays on the device too (a renderer that drops it)
  uint16_t tempoPercent = 100;  ///< every tempo of the tune scaled by this
  int16_t transpose = 0;        ///< semitones every note is moved by, spelt in the key moved with it
  std::array<int8_t, 7> transposedKey{};  ///< the marks told of the moved key, by letter: -1, 0, +1
  bool keyMarked = false;                 ///< a key command came since the moved key was last told
  uint64_t loopPasses = 0;                ///< passes of the main loop, for the linear-work check
  std::deque<int> heldKeys;               ///< keys taken during a note, acted on after it as if still waiting
};

/// Tells every listener; the event is built only when someone listens.
template <typename Call>
inline void Tell(const PlayerState& s, Call call) {
  if (s.listeners == nullptr) return;
  for (PlayListener* listener : *s.listeners) call(*listener);
}

}  // namespace spieluhr
