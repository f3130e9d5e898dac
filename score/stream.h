#pragma once
// The two standard streams of the score: input read 128 bytes at a time with
// CR / CR LF line ends and Ctrl-Z as the end, and the echo, written at once on
// a terminal and through a 128-byte buffer otherwise.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "score/program_end.h"

namespace spieluhr {

inline constexpr std::size_t kStreamBufferSize = 128;
/// The reader hands the echo a few bytes at a time as one copy of this many: both buffers have this much room
/// beyond their 128 bytes, so that the copy, and a look one byte past the end, need no bounds check of their own.
inline constexpr std::size_t kWideCopySize = 16;
inline constexpr uint8_t kCtrlZ = 26;
inline constexpr uint8_t kCR = 13;
inline constexpr uint8_t kLF = 10;

/// A place in the score: the line and the column of a byte, both counted from 1.
struct ScorePosition {
  uint32_t line = 1;
  uint32_t column = 1;
  bool operator==(const ScorePosition&) const = default;
};

/// The score stream: a file descriptor read through a 128-byte buffer.
struct ScoreInput {
  int fd = 0;
  uint8_t buffer[kStreamBufferSize + kWideCopySize] = {};
  std::size_t length = 0;
  std::size_t position = 0;
  bool physicalEnd = false;
  uint64_t bytesRead = 0;  ///< every byte the system handed over, for the linear-work check
  ScorePosition next;      ///< where the next byte to be taken stands
  ScorePosition taken;     ///< where the last byte taken stood
  bool afterCR = false;    ///< an LF now belongs to the line end just taken
  int copyFd = -1;         ///< when not -1, every block read is also written here, for the passes that follow
  bool typed = false;      ///< a terminal: each read waits for a line typed there
};

/// The echo stream: a file descriptor, unbuffered on a terminal, else a 128-byte buffer.
struct EchoOutput {
  int fd = 1;
  bool terminal = false;     ///< every write operation reaches the system when it ends
  bool regularFile = false;  ///< a short write here is error 101
  bool discard = false;      ///< no echo at all (quiet mode): the buffer is filled, but never written
  uint8_t buffer[kStreamBufferSize + kWideCopySize] = {};
  std::size_t length = 0;
};

/// Attaches `in` to `inFd` and `out` to `outFd`, looking at what `outFd` is.
void AttachStreams(ScoreInput& in, int inFd, EchoOutput& out, int outFd);

/// Reads the next block into the empty buffer, or notes the physical end. May wait for input.
void RefillScoreBuffer(ScoreInput& in);

// The reader asks for every byte several times, so the buffered cases stay inline.

/// Looks at the next byte without taking it; -1 at the physical end. May wait for input.
inline int PeekByte(ScoreInput& in) {
  if (in.position == in.length) {
    if (in.physicalEnd) return -1;
    RefillScoreBuffer(in);
    if (in.position == in.length) return -1;
  }
  return in.buffer[in.position];
}

/// Takes the byte PeekByte showed; a CR starts a new line, an LF right after it does not count.
inline void TakeByte(ScoreInput& in) {
  uint8_t b = in.buffer[in.position++];
  in.taken = in.next;
  if (b == kCR) {
    ++in.next.line;
    in.next.column = 1;
  } else if (b != kLF || !in.afterCR) {
    ++in.next.column;
  }
  in.afterCR = b == kCR;
}

/// TakeByte for each of the next `count` (at least 1) bytes, none of them CR or LF: they only move the column on.
inline void TakeBytesOfLine(ScoreInput& in, std::size_t count) {
  in.position += count;
  in.next.column += static_cast<uint32_t>(count);
  in.taken = ScorePosition{in.next.line, in.next.column - 1};
  in.afterCR = false;
}

/// TakeByte for each of the next `count` (at least 1) bytes, none of them a CR, in one step.
inline void TakeBytesWithinLine(ScoreInput& in, std::size_t count) {
  if (in.afterCR && in.buffer[in.position] == kLF) {  // the rest of a CR LF: not counted
    TakeByte(in);
    if (--count == 0) return;
  }
  TakeBytesOfLine(in, count);
}

/// One write operation of the echo: handed to the system at once on a terminal, else buffered.
void WriteBytes(EchoOutput& out, std::string_view bytes);
/// Writes out the full buffer during play.
void WriteFullEchoBuffer(EchoOutput& out);

/// WriteBytes of a single byte.
inline void WriteByte(EchoOutput& out, uint8_t byte) {
  if (out.terminal) {
    WriteBytes(out, std::string_view(reinterpret_cast<const char*>(&byte), 1));
    return;
  }
  out.buffer[out.length++] = byte;
  if (out.length == kStreamBufferSize) WriteFullEchoBuffer(out);
}

/// WriteBytes of the `count` bytes at `bytes` for an echo that is not a terminal's; `bytes` may be read
/// kWideCopySize bytes on. A few bytes that leave the buffer short of full are copied in one step.
inline void BufferBytes(EchoOutput& out, const uint8_t* bytes, std::size_t count) {
  if (count <= kWideCopySize && out.length + count < kStreamBufferSize) {
    std::memcpy(out.buffer + out.length, bytes, kWideCopySize);
    out.length += count;
    return;
  }
  WriteBytes(out, std::string_view(reinterpret_cast<const char*>(bytes), count));
}

/// What an interrupted write does before it goes on.
enum class OnInterrupt { Retry, ThrowIfStopRequested };

/// Writes all `size` bytes, going on after interruptions and waiting on a non-blocking descriptor. Returns 0,
/// the error number, or, when `shortWriteIsFull` (a regular file), kShortWriteError for a write that took less.
int WriteAll(int fd, const void* bytes, std::size_t size, OnInterrupt onInterrupt, bool shortWriteIsFull);

/// Writes out the buffer; a failure throws the run-time error at `place`.
void FlushEcho(EchoOutput& out, ErrorPlace place);

}  // namespace spieluhr
