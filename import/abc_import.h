#pragma once
// ABC 2.1, the melody subset: one tune of a file, one voice of it, repeats and
// endings laid out in playing order, every chord reduced to one note.

#include <optional>
#include <string>
#include <string_view>

#include "import/imported_tune.h"

namespace spieluhr {

struct AbcImportOptions {
  std::string sourceName;           ///< the file name, for the tune's origin
  std::optional<std::string> tune;  ///< the digits of the X: number; none takes the first tune
  std::string voiceName;            ///< a V: id or name; empty takes the first voice
  ChordVoice chordVoice = ChordVoice::Top;
};

/// Ticks per quarter of an imported ABC tune: exact for lengths down to 1/256 and tuplets of 3, 5, 7 and 9.
inline constexpr uint32_t kAbcTicksPerQuarter = 20160;

/// True when a line near the start opens a tune ("X:" and a number) or the file declares itself ("%abc").
bool LooksLikeAbc(std::string_view bytes);

/// The tune chosen from `text`; throws ImportError when there is none or it cannot be read (no K:).
ImportedTune ImportAbc(std::string_view text, const AbcImportOptions& options);

}  // namespace spieluhr
