#include "score/reader.h"

#include <array>
#include <charconv>

namespace spieluhr {

void SkipLineEnd(PlayerState& s) {
  for (;;) {
    int b = PeekByte(s.input);
    if (b < 0 || b == kCtrlZ) return;
    TakeByte(s.input);
    if (b == kCR) break;
  }
  if (PeekByte(s.input) == kLF) TakeByte(s.input);
}

void EchoLineBreak(PlayerState& s) { WriteBytes(s.output, "\r\n"); }

void EchoText(PlayerState& s, std::string_view text) { WriteBytes(s.output, text); }

void EchoNumber(PlayerState& s, int16_t value) {
  char digits[8];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  WriteBytes(s.output, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

namespace {

// NextChar byte by byte: AtEnd, AtLineEnd and ReadRawChar on one look at the next byte.
// Out of line, so that the common case in NextCharPassingOver needs no registers saved.
[[gnu::noinline]] uint8_t NextCharByteByByte(PlayerState& s) {
  for (;;) {
    int b = PeekByte(s.input);
    if (b < 0 || b == kCtrlZ) return ' ';
    if (b == kCR) {
      SkipLineEnd(s);
      EchoLineBreak(s);
      continue;
    }
    TakeByte(s.input);
    auto c = static_cast<uint8_t>(b);
    EchoChar(s, c);
    if (c != ' ') return c;
  }
}

}  // namespace

uint8_t NextCharPassingOver(PlayerState& s) {
  // Most often the next blanks and character are printable and already in the buffer, and the echo is buffered
  // too: they are taken and echoed in one step. Anything else goes byte by byte.
  ScoreInput& in = s.input;
  const std::size_t start = in.position;
  std::size_t end = start;
  while (end < in.length && in.buffer[end] == ' ') ++end;
  if (end == in.length || in.buffer[end] < ' ' || s.output.terminal) return NextCharByteByByte(s);
  uint8_t c = in.buffer[end++];
  TakeBytesOfLine(in, end - start);
  BufferBytes(s.output, in.buffer + start, end - start);
  return c;
}

namespace {

// The bytes that end a shown run of a text line, without and with a "^" waiting for a blank.
struct RunEnds {
  std::array<bool, 256> open{};
  std::array<bool, 256> swallowing{};
};

constexpr RunEnds MakeRunEnds() {
  RunEnds ends;
  for (uint8_t b : {kCR, kCtrlZ, static_cast<uint8_t>('^')}) ends.open[b] = ends.swallowing[b] = true;
  ends.swallowing[' '] = ends.swallowing['_'] = true;
  return ends;
}

constexpr RunEnds kRunEnds = MakeRunEnds();

}  // namespace

std::string_view TakeShownRun(PlayerState& s, bool blanksSwallowed) {
  ScoreInput& in = s.input;
  if (s.output.terminal) return {};
  const std::array<bool, 256>& ends = blanksSwallowed ? kRunEnds.swallowing : kRunEnds.open;
  std::size_t start = in.position;
  std::size_t end = start;
  while (end < in.length && !ends[in.buffer[end]]) ++end;
  if (end == start) return {};
  TakeBytesWithinLine(in, end - start);
  std::string_view run(reinterpret_cast<const char*>(in.buffer + start), end - start);
  WriteBytes(s.output, run);
  return run;
}

int16_t ReadNumber(PlayerState& s) {
  int16_t value = 0;
  while (s.CurrentChar >= '0' && s.CurrentChar <= '9') {
    value = static_cast<int16_t>(static_cast<uint16_t>(value) * 10u + (s.CurrentChar - '0'));
    s.CurrentChar = NextChar(s);
  }
  return value;
}

}  // namespace spieluhr
