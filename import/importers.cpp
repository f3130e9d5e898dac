/*
 * Picks the reader for a tune file and adapts the readers to one call signature. A single table
 * drives everything: the lookups by name, content and extension walk it in order and return a
 * pointer to the first matching entry, or null. The caller then calls that entry's function with
 * the bytes and the shared options.
 */
#include "import/importers.h"

#include <algorithm>
#include <cctype>

#include "import/abc_import.h"
#include "import/midi_import.h"
#include "import/rtttl_import.h"

namespace spieluhr {

namespace {

// Copies over the shared options that ABC has a use for; track, channel and quantize stop here, in
// line with the bits in the table.
ImportedTune ImportAbcFile(std::string_view bytes, const ImportOptions& options) {
  AbcImportOptions abc;
  abc.sourceName = options.sourceName;
  abc.tune = options.tune;
  abc.voiceName = options.voiceName;
  abc.chordVoice = options.voice;
  return ImportAbc(bytes, abc);
}

ImportedTune ImportRtttlFile(std::string_view bytes, const ImportOptions& options) {
  RtttlImportOptions rtttl;
  rtttl.sourceName = options.sourceName;
  return ImportRtttl(bytes, rtttl);
}

}  // namespace

// Built on the first call and never changed after, so the pointers the lookups hand out stay valid
// until the program exits.
const std::vector<Importer>& Importers() {
  static const std::vector<Importer> importers = {
      {"midi",
       LooksLikeMidi,
       {"mid", "midi"},
       ImportMidi,
       kTrackSetting | kChannelSetting | kVoiceSetting | kQuantizeSetting | kExactTimingSetting},
      {"abc",
       LooksLikeAbc,
       {"abc"},
       ImportAbcFile,
       kVoiceSetting | kExactTimingSetting | kTuneSetting | kVoiceNameSetting},
      {"rtttl", LooksLikeRtttl, {"rtttl", "rtx"}, ImportRtttlFile, kExactTimingSetting},
  };
  return importers;
}

const Importer* ImporterNamed(std::string_view name) {
  for (const Importer& importer : Importers()) {
    if (importer.name == name) return &importer;
  }
  return nullptr;
}

const Importer* ImporterForContent(std::string_view bytes) {
  for (const Importer& importer : Importers()) {
    if (importer.recognises(bytes)) return &importer;
  }
  return nullptr;
}

const Importer* ImporterForExtension(std::string_view path) {
  std::size_t dot = path.rfind('.');
  std::size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a directory: in "songs.v2/tune" the dot is at 5 and the
  // slash at 8, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return nullptr;
  std::string extension(path.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const Importer& importer : Importers()) {
    if (std::find(importer.extensions.begin(), importer.extensions.end(), extension) != importer.extensions.end())
      return &importer;
  }
  return nullptr;
}

const Importer* ImporterForFile(std::string_view path, std::string_view bytes) {
  const Importer* byContent = ImporterForContent(bytes);
  // Content wins over the name: bytes starting with "MThd" go to the MIDI reader even from
  // "tune.abc".
  return byContent != nullptr ? byContent : ImporterForExtension(path);
}

std::string ImporterNames() {
  std::string names;
  for (const Importer& importer : Importers()) {
    if (!names.empty()) names += ", ";
    names += importer.name;
  }
  return names;
}

std::string FormatSourcePlace(const std::string& file, const SourcePlace& place) {
  if (place.line > 0) return file + ":" + std::to_string(place.line) + ":" + std::to_string(place.column);
  if (place.track > 0) return file + ": track " + std::to_string(place.track) + ", tick " + std::to_string(place.tick);
  return file;
}

}  // namespace spieluhr
