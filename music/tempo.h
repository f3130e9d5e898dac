#pragma once
// A tempo here is the length of a whole note in ms; notation and MIDI count quarter notes per minute or
// microseconds per quarter instead. These are the conversions between them.

#include <cmath>
#include <cstdint>
#include <optional>

#include "music/fraction.h"

namespace spieluhr {

/// At one quarter note per minute a whole note lasts four minutes.
inline constexpr int64_t kWholeNoteMsAtOneQuarterPerMinute = 240000;
inline constexpr int64_t kMicrosecondsPerMinute = 60000000;

/// Quarter notes per minute when a whole note lasts `wholeNoteMs`.
constexpr double QuartersPerMinute(double wholeNoteMs) {
  return static_cast<double>(kWholeNoteMsAtOneQuarterPerMinute) / wholeNoteMs;
}

/// Quarter notes per minute rounded to the nearest whole number, at least 1; `wholeNoteMs` is above 0.
inline int RoundedQuartersPerMinute(int wholeNoteMs) {
  long rounded = std::lround(QuartersPerMinute(wholeNoteMs));
  return static_cast<int>(rounded < 1 ? 1 : rounded);
}

/// The tempo MIDI and ABC players assume where a file states none, in quarter notes a minute.
inline constexpr int kDefaultQuartersPerMinute = 120;

/// The quarters per minute an export states for a whole note of `wholeNoteMs`; a tempo of 0 or less, which
/// no file can state, is stated as the default.
inline int StatedQuartersPerMinute(int wholeNoteMs) {
  return wholeNoteMs <= 0 ? kDefaultQuartersPerMinute : RoundedQuartersPerMinute(wholeNoteMs);
}

/// Whether a whole note of `wholeNoteMs` (above 0) makes a whole number of quarter notes per minute.
constexpr bool IsWholeQuartersPerMinute(int64_t wholeNoteMs) {
  return kWholeNoteMsAtOneQuarterPerMinute % wholeNoteMs == 0;
}

/// The length of a whole note in ms at `quartersPerMinute`.
constexpr double WholeNoteMs(double quartersPerMinute) {
  return static_cast<double>(kWholeNoteMsAtOneQuarterPerMinute) / quartersPerMinute;
}

/// The length of a whole note in ms when a quarter lasts `microseconds`, as MIDI files give a tempo.
constexpr double WholeNoteMsOfQuarterMicroseconds(double microseconds) { return 4.0 * microseconds / 1000.0; }

/// The microseconds a quarter lasts at `quartersPerMinute` (above 0), rounded down.
constexpr int64_t QuarterMicroseconds(int64_t quartersPerMinute) { return kMicrosecondsPerMinute / quartersPerMinute; }

/// How many whole notes `ms` make at `quartersPerMinute`; nothing when the result does not fit.
inline std::optional<Fraction> WholeNotesIn(int64_t ms, int64_t quartersPerMinute) {
  return ExactFraction(WideInt{ms} * quartersPerMinute, kWholeNoteMsAtOneQuarterPerMinute);
}

}  // namespace spieluhr
