#pragma once
// Standard MIDI Files (formats 0, 1 and 2) read into one voice: the melody
// track and channel, chords reduced to one note, the tempo map, meters, keys
// and texts.

#include <string_view>

#include "import/importers.h"

namespace spieluhr {

/// The file begins with an SMF header chunk.
bool LooksLikeMidi(std::string_view bytes);

/// The voice that --track, --channel and --voice choose, or the melody the heuristic finds; throws ImportError.
ImportedTune ImportMidi(std::string_view bytes, const ImportOptions& options);

}  // namespace spieluhr
