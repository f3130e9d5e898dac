#pragma once
// RTTTL ringtones ("name:d=4,o=6,b=63:8c.6,p,a#") and their RTX form with a loop
// count and a playing style.

#include <string>
#include <string_view>

#include "import/imported_tune.h"

namespace spieluhr {

struct RtttlImportOptions {
  std::string sourceName;  ///< the file name, for the tune's origin
};

/// Ticks per quarter of an imported ringtone: exact for every note value from 1 to 64, dotted or not.
inline constexpr uint32_t kRtttlTicksPerQuarter = 960;

/// True when the first line reads "name:key=value,...:notes" with RTTTL's keys d, o, b (and RTX's l, s).
bool LooksLikeRtttl(std::string_view bytes);

/// The first ringtone of `text`; throws ImportError when it has no name or no notes section.
ImportedTune ImportRtttl(std::string_view text, const RtttlImportOptions& options);

}  // namespace spieluhr
