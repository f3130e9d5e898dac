#pragma once
// A tune read from another program's file (MIDI, ABC, RTTTL), before it is
// written out in our notation: one voice of notes on a tick grid, with the
// tempo map and what the source says of key, meter, title and text.
// ChordVoice lives here because every importer reduces chords the same way
// (--voice on the command line), whatever its format.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "music/midi.h"
#include "music/pitch.h"
#include "music/spelling.h"

namespace spieluhr {

/// Which note of notes sounding together is kept: the highest, the lowest, or the newest.
enum class ChordVoice { Top, Bottom, Last };

/// The name of each ChordVoice, in its order, as --voice takes it and warnings tell it.
inline constexpr std::string_view kChordVoiceNames[] = {"top", "bottom", "last"};

/// A place in the source for a warning: line and column for text formats, track and tick for MIDI.
struct SourcePlace {
  uint32_t line = 0;  ///< 0 when the source has no lines
  uint32_t column = 0;
  int track = -1;  ///< MIDI track, counting from 1; -1 for text formats
  uint64_t tick = 0;
};

/// Something left out or approximated; shown on stderr as "FILE:LINE:COLUMN: text" or "FILE: track N, tick T: text".
struct ImportWarning {
  SourcePlace place;
  std::string text;
};

/// One note of the chosen voice; rests are the gaps between notes.
struct ImportedNote {
  uint64_t startTick = 0;
  uint64_t lengthTick = 0;
  int key = 60;  ///< MIDI key number; 60 is middle c (our c without marks), 69 is a at 440 Hz
  Spelling spelling;
  SourcePlace place;
  int octaveShift = 0;  ///< the "+"/"-" shift of the score it is written under; `key` counts it
};

/// From `tick` on, a quarter note lasts `microsecondsPerQuarter`.
struct TempoChange {
  uint64_t tick = 0;
  uint32_t microsecondsPerQuarter = kMidiDefaultQuarterMicroseconds;
};

/// The pitch of a (Hz) the notes are tuned to from `tick` on, as "%H" sets it.
struct ReferencePitchChange {
  uint64_t tick = 0;
  double hz = kConcertA;
};

/// A key signature: -7..7 (flats negative), and whether it is minor; from `tick` on.
struct KeyChange {
  uint64_t tick = 0;
  int8_t fifths = 0;
  bool minor = false;
};

/// A meter from `tick` on, for laying out bars.
struct MeterChange {
  uint64_t tick = 0;
  uint16_t numerator = 4;
  uint16_t denominator = 4;
};

/// The length of a bar of `meter` in a tune of `wholeTicks` to the whole note; at least a tick.
inline uint64_t BarTicks(const MeterChange& meter, uint64_t wholeTicks) {
  uint64_t length = meter.numerator * wholeTicks / (meter.denominator == 0 ? 1 : meter.denominator);
  return length == 0 ? 1 : length;
}

/// A lyric, marker or other text at `tick`.
struct ImportedText {
  uint64_t tick = 0;
  std::string text;
  bool lyric = false;  ///< lyrics stand where they are sung; every other text heads the score
};

struct ImportedTune {
  uint32_t ticksPerQuarter = 480;
  std::string title;
  std::string composer;
  std::string origin;                                  ///< the source file and the track, channel, tune or voice chosen
  std::vector<ImportedNote> notes;                     ///< sorted by startTick, never overlapping
  std::vector<TempoChange> tempos;                     ///< sorted; a tune with none plays at 500000
  std::vector<ReferencePitchChange> referencePitches;  ///< sorted; a tune with none is tuned to a = 440 Hz
  std::vector<KeyChange> keys;
  std::vector<MeterChange> meters;
  std::vector<ImportedText> texts;
  std::vector<uint64_t> barLines;     ///< sorted: the source's own bar lines; when empty, bars follow the meters
  std::vector<uint64_t> sectionEnds;  ///< sorted: bar lines that end a section (a double bar, a repeat sign)
  uint64_t pickupTicks = 0;           ///< a short first bar (an upbeat) before the meters' bars; 0 for none
  uint64_t endTick = 0;               ///< the end of the tune: at least the end of the last note
  bool fiveAndSevenTuplets = true;    ///< the score may write quintuplet and septuplet values; MIDI asks for none
  std::vector<ImportWarning> warnings;
};

}  // namespace spieluhr
