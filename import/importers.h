#pragma once
// The formats a tune can be imported from: each with its name for --from, a
// look at the content that recognises it, the file extensions it goes by, and
// the function that reads it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/imported_tune.h"

namespace spieluhr {

/// What the command line tells every importer; each takes the options of its format.
struct ImportOptions {
  std::string sourceName;  ///< the file name, for warnings and the origin line
  int track = 0;           ///< --track, counting from 1; 0 lets the importer choose
  int channel = 0;         ///< --channel, 1 to 16; 0 lets the importer choose
  ChordVoice voice = ChordVoice::Top;
  uint32_t quantize = 0;            ///< --quantize=1/N gives N; 0 keeps the times as they are
  bool exactTiming = false;         ///< --exact-timing: every note as the source plays it, to the millisecond
  std::optional<std::string> tune;  ///< --tune, the digits of the X: number; none takes the first tune
  std::string voiceName;            ///< --voice-name; empty takes the first voice
};

/// The settings of ImportOptions a reader can take, as bits of `Importer::takes`.
enum ImportSetting : uint8_t {
  kTrackSetting = 1 << 0,
  kChannelSetting = 1 << 1,
  kVoiceSetting = 1 << 2,
  kQuantizeSetting = 1 << 3,
  kExactTimingSetting = 1 << 4,
  kTuneSetting = 1 << 5,
  kVoiceNameSetting = 1 << 6,
};

/// Reads a whole file; throws ImportError when it cannot.
using ImportFunction = ImportedTune (*)(std::string_view bytes, const ImportOptions& options);

struct Importer {
  std::string_view name;                       ///< as --from names it
  bool (*recognises)(std::string_view bytes);  ///< true when the content is of this format
  std::vector<std::string_view> extensions;    ///< lower case, without the dot
  ImportFunction import;
  uint8_t takes;  ///< the ImportSetting bits it reads; the others do nothing for it
};

/// Every importer, in the order their content is tried.
const std::vector<Importer>& Importers();

/// The importer --from names, or null.
const Importer* ImporterNamed(std::string_view name);

/// The first importer that recognises the content, or null.
const Importer* ImporterForContent(std::string_view bytes);

/// The importer whose extension `path` has (case ignored), or null.
const Importer* ImporterForExtension(std::string_view path);

/// The importer the content shows, else the one the extension names (its reader then tells what is wrong), or null.
const Importer* ImporterForFile(std::string_view path, std::string_view bytes);

/// "midi, abc, rtttl": for messages.
std::string ImporterNames();

/// "FILE:LINE:COLUMN", "FILE: track N, tick T" or "FILE", for a warning or an error.
std::string FormatSourcePlace(const std::string& file, const SourcePlace& place);

}  // namespace spieluhr
