#pragma once
// The one program-wide record of the player: the loop, the reader, the notes
// and the commands all read and write its fields. All integers wrap in 16 bits, as the notation expects.

#include <array>
#include <cstdint>
#include <string_view>

#include "score/platform.h"
#include "score/stream.h"

namespace spieluhr {

/// Pitch-table indices: flat, natural and sharp of each letter; h has only b and h, plus our B sharp.
inline constexpr int kPitchEntries = 20;
inline constexpr int kBSharpIndex = 21;
inline constexpr int kKeySignatureSize = 19;

/// Frequency values with a meaning of their own.
inline constexpr uint16_t kRest = 0;
inline constexpr uint16_t kStop = 1;

/// Told of each text line of the score as it is shown (the MIDI writer makes text events of them).
class TextLineListener {
 public:
  virtual ~TextLineListener() = default;
  /// The line as shown: from its first character to the line end, with the blanks "^" took out.
  virtual void TextLineShown(std::string_view text) = 0;
};

struct PlayerState {
  uint8_t CurrentChar = ' ';   ///< the reader's lookahead; a space means the score has ended
  int16_t NoteValue = 0;       ///< the number after a note: 1 whole, 2 half, 4 quarter ...
  int16_t Duration = 0;        ///< length of the current note in ms
  int16_t Tempo = 2000;        ///< length of a whole note in ms
  uint16_t Frequency = 0;      ///< pitch of the current note; 0 rest, 1 stop
  double ReferencePitch = 440.0;
  int16_t OctaveShift = 0;
  std::array<uint16_t, kBSharpIndex + 1> PitchTable{};       ///< 1-based; entry 21 is B sharp
  std::array<uint8_t, kKeySignatureSize + 1> KeySignature{};  ///< 1-based; 0 none, 1 sharp, 2 flat

  ScoreInput input;
  EchoOutput output;
  Platform platform;
  TextLineListener* textLines = nullptr;
  uint64_t loopPasses = 0;  ///< passes of the main loop, for the linear-work check
};

}  // namespace spieluhr
