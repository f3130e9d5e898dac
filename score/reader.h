#pragma once
// Score input: the reader looks one character ahead, skips blanks and line
// ends, and echoes every byte it passes over.

#include <cstdint>
#include <string_view>

#include "score/player_state.h"

namespace spieluhr {

// The byte-sized operations are inline: text lines call them for every byte.

/// The input has ended: the physical end, or a Ctrl-Z next. Consumes nothing.
inline bool AtEnd(PlayerState& s) {
  int b = PeekByte(s.input);
  return b < 0 || b == kCtrlZ;
}
/// The next byte is CR, or the input has ended. Consumes nothing.
inline bool AtLineEnd(PlayerState& s) {
  int b = PeekByte(s.input);
  return b < 0 || b == kCtrlZ || b == kCR;
}
/// Consumes up to and including the next CR, then one LF directly after it.
void SkipLineEnd(PlayerState& s);
/// Takes the next byte; only when AtLineEnd is false.
inline uint8_t ReadRawChar(PlayerState& s) {
  auto c = static_cast<uint8_t>(PeekByte(s.input));
  TakeByte(s.input);
  return c;
}
/// Writes one character to the echo.
inline void EchoChar(PlayerState& s, uint8_t c) { WriteByte(s.output, c); }
/// Writes CR LF to the echo.
void EchoLineBreak(PlayerState& s);
/// Writes a text to the echo as it is.
void EchoText(PlayerState& s, std::string_view text);
/// Writes a signed number in decimal, "-" when negative, no blanks.
void EchoNumber(PlayerState& s, int16_t value);
/// NextChar for every case but a printable byte in the buffer with room in the echo's: blanks, line ends, the end
/// of the input, an empty buffer, a full echo buffer and the echo on a terminal.
uint8_t NextCharPassingOver(PlayerState& s);

/// The next character that is not a blank, echoing all it passes; a space at the end.
inline uint8_t NextChar(PlayerState& s) {
  // Most often the next byte, or the one after a single blank, is a printable character already in the buffer,
  // and the echo is buffered with room to spare: they are taken and echoed in a few steps in the caller. The echo
  // buffer is never left full here, so its writes come where they did. The buffers' room beyond 128 bytes lets the
  // byte after the next one be looked at, and a blank be echoed before it is known to be there, without checks.
  ScoreInput& in = s.input;
  EchoOutput& out = s.output;
  const std::size_t blanks = in.buffer[in.position] == ' ' ? 1 : 0;
  const std::size_t count = blanks + 1;
  const uint8_t c = in.buffer[in.position + blanks];
  if (in.position + blanks < in.length && c > ' ' && out.length + count < kStreamBufferSize && !out.terminal) {
    TakeBytesOfLine(in, count);
    out.buffer[out.length] = ' ';
    out.buffer[out.length + blanks] = c;
    out.length += count;
    return c;
  }
  return NextCharPassingOver(s);
}

/// In a text line: takes and echoes in one go the buffered bytes that are shown as they are, up to
/// the next CR, Ctrl-Z, "^" and, when `blanksSwallowed`, blank or "_"; returns them, empty when it took none.
/// Only for a buffered echo, so that what reaches the system stays the same.
std::string_view TakeShownRun(PlayerState& s, bool blanksSwallowed);
/// The decimal number starting at CurrentChar, wrapping in 16 bits; 0 when there is none.
int16_t ReadNumber(PlayerState& s);

}  // namespace spieluhr
