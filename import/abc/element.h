#pragma once
// What the reader makes of a tune's lines: the chosen voice's notes, bars, repeats, endings and
// changes in written order, before repeats are laid out.

#include <cstdint>
#include <string>
#include <vector>

#include "import/abc/exact_time.h"
#include "import/imported_tune.h"

namespace spieluhr::abc {

/// The most passes through one repeat: endings for later passes are left out.
inline constexpr int kMostPasses = 16;

enum class Kind : uint8_t { Note, Rest, Bar, RepeatStart, RepeatEnd, Ending, Tempo, Key, Meter, PartField };

/// One item of the chosen voice in written order.
struct Element {
  Kind kind = Kind::Bar;
  Fraction length;                          ///< Note, Rest
  int key = 60;                             ///< Note
  Spelling spelling;                        ///< Note
  bool tie = false;                         ///< Note: tied to the next
  int lyrics = -1;                          ///< Note: the first of a music line that has w: lines
  uint32_t endings = 0;                     ///< Ending: bit n for pass n
  bool doubleBar = false;                   ///< Bar: "||", "[|" or "|]", where a repeat without "|:" starts
  bool repeatSign = false;                  ///< Bar: with a repeat sign, "|:", ":|" or "::"
  uint32_t tempo = 0;                       ///< Tempo: microseconds per quarter
  int8_t fifths = 0;                        ///< Key
  bool minor = false;                       ///< Key
  uint16_t numerator = 4, denominator = 4;  ///< Meter
  char part = 0;                            ///< PartField: the letter of a P: part
  uint32_t line = 0, column = 0;            ///< where it is written
};

/// One voice of a tune as written.
struct WrittenTune {
  std::string title;     ///< the first T: of the tune
  std::string composer;  ///< the first C:
  std::vector<Element> elements;
  std::vector<std::vector<std::string>> lyrics;  ///< Element::lyrics indexes this: one text per verse
  std::string partOrder;                         ///< from the header's P:, one letter a part; empty: as written
};

}  // namespace spieluhr::abc
