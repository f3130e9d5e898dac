#pragma once
// The values of ABC's header fields (K:, M:, L:, Q:, V:, P:, w:), each read on its own: what a value
// says, and what in it could not be read. The reader decides what a field changes in the tune.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/abc/exact_time.h"

namespace spieluhr::abc {

/// Something in a field's value left out; `offset` counts bytes from the value's first non-blank byte.
struct FieldWarning {
  size_t offset = 0;
  std::string text;
};

/// A key signature as the notes are read in it.
struct KeySignature {
  int accidentals[7] = {0, 0, 0, 0, 0, 0, 0};  ///< semitones each letter A..G is raised
  int8_t fifths = 0;                           ///< for the writer: -7..7, flats negative
  bool minor = false;
};

struct KeyField {
  KeySignature key;
  std::vector<FieldWarning> warnings;
};

/// "G", "Bbmix", "F# dorian", "D exp ^f ^c", "HP", "none", "C clef=bass": always a key, C major at worst.
KeyField ParseKey(std::string_view value);

struct MeterField {
  bool understood = true;  ///< false: left out, with a warning
  bool free = false;       ///< "none" or nothing: no meter from here on
  uint16_t numerator = 4, denominator = 4;
  std::vector<FieldWarning> warnings;
};

/// "6/8", "C", "C|", "2+3+2/8", "(2+3)/8", "none".
MeterField ParseMeter(std::string_view value);

/// "1/8", "3/2", "1": a positive fraction of numbers up to a million, else nothing.
std::optional<Fraction> ParseFraction(std::string_view value);

struct LengthField {
  std::optional<Fraction> length;  ///< whole notes; empty when not understood
  std::vector<FieldWarning> warnings;
};

/// The unit length of L:, "1/8".
LengthField ParseUnitLength(std::string_view value);

struct TempoField {
  std::optional<uint32_t> microsecondsPerQuarter;  ///< empty when the value tells no speed
  bool rounded = false;                            ///< the beat was too fine for the tick grid
  std::vector<FieldWarning> warnings;
};

/// "1/4=120", "1/8 3/8=60", "\"Allegro\" 3/8=80", "120" (quarters per minute).
TempoField ParseTempo(std::string_view value);

/// The id a V: value starts with, up to a blank or ']'; empty when there is none.
std::string_view VoiceId(std::string_view value);

struct VoiceField {
  std::string id;                   ///< empty: no voice
  std::optional<std::string> name;  ///< from name= or nm=, perhaps quoted
};

/// "T1 name=\"Tenor 1\" clef=treble".
VoiceField ParseVoice(std::string_view value);

/// "(AB)3", "ABAC", "A2B.C": the parts in playing order, each as a letter; at most 256 of them.
std::string ParsePartOrder(std::string_view value);

/// A w: line's syllables joined back into words: "So-uth" is "South"; "\-" is a hyphen, "~" a blank.
std::string LyricWords(std::string_view value);

}  // namespace spieluhr::abc
