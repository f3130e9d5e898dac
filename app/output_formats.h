#pragma once
// Every format -o writes, in one list the command line loops over: the sound
// files and the exports made from the player's events, the score among them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_formats.h"
#include "output/sound_formats.h"

namespace spieluhr {

enum class OutputKind : uint8_t { Sound, Export };

struct OutputFormat {
  OutputKind kind;
  std::string_view name;                            ///< as --format names it
  const std::vector<std::string_view>* extensions;  ///< lower case, without the dot
  std::string_view title;                           ///< in messages
  std::string_view helpKind;                        ///< what the help calls the file
  uint32_t highestRate;                             ///< 0 when any rate the program takes is held
  const SoundFormat* sound = nullptr;               ///< the encoder of a sound file
  const ExportFormat* exporter = nullptr;           ///< the maker of an export
};

/// Every output format: the sound files, then the exports, the score last.
const std::vector<OutputFormat>& OutputFormats();

/// The format --format names, by its name or one of its extensions (case ignored), or null.
const OutputFormat* OutputFormatNamed(std::string_view name);

/// The format a path asks for by its extension (case ignored), or null.
const OutputFormat* OutputFormatForPath(std::string_view path);

/// Whether `format` is the score in our notation, the one --import writes.
bool IsScore(const OutputFormat& format);

/// ".wav, .flac, ... or .txt": the extensions of what -o writes, for messages.
std::string RenderedExtensions();

/// ".wav .flac .ogg (sound)", ".mid .midi (MIDI)", ...: what -o writes, by kind, for the help.
std::vector<std::string> RenderedFormatsByKind();

}  // namespace spieluhr
