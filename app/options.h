#pragma once
// The command line: spieluhr [OPTION]... [FILE]

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/output_formats.h"
#include "import/importers.h"
#include "score/defaults.h"
#include "score/player_state.h"

namespace spieluhr {

/// What the program is asked to do.
enum class Mode { Play, Check, Render, Import, Devices, Help, Version, Values };

struct Options {
  std::string scorePath = "-";                 ///< "-" is standard input
  std::string device = "auto";                 ///< -d, --device: auto, none, speaker[:PATH], alsa[:PCM]
  std::string outputPath;                      ///< -o, --output: render to this file instead of playing
  const OutputFormat* outputFormat = nullptr;  ///< what -o writes: by --format, else by its extension
  bool quiet = false;                          ///< -q, --quiet: no echo on stdout
  uint32_t sampleRate = kDefaultSampleRate;    ///< --rate
  int volumePercent = kDefaultVolumePercent;   ///< --volume
  uint32_t passes = 1;                         ///< --repeat: how often the score is played; 0 until E or Ctrl-C
  std::string meter;                           ///< --meter=N/D for the exported notation; empty: unmetered
  std::string name;                            ///< --name of the tune, for formats that carry one
  std::string from;                 ///< --from: the format FILE is imported from; empty to go by its name and content
  ImportOptions import;             ///< --track, --channel, --voice, --quantize, --tune, --voice-name
  uint8_t importSettingsGiven = 0;  ///< the ImportSetting bits of the import options given
  TunePlace start;                  ///< --start: the part played begins here
  TunePlace stop;                   ///< --stop: and ends here
  uint16_t tempoPercent = 100;      ///< --tempo: every tempo of the tune scaled
  bool follow = false;              ///< --follow: show which note is sounding
  int16_t transpose = 0;            ///< --transpose: semitones every note is moved by
  std::string valuesOf;             ///< --values: the option whose values are listed
};

/// A place in the tune: a time with a decimal point ("65.5", "1:05.5") or LINE[:COLUMN]; false when it is neither.
bool ParseTunePlace(std::string_view text, TunePlace& place);

/// The outcome of reading the arguments: the options and mode, or the reason they are wrong.
struct CommandLine {
  Options options;
  Mode mode = Mode::Play;
  std::string error;  ///< one line without the program name; empty when the arguments are good
};

inline constexpr uint32_t kMinSampleRate = 8000;
inline constexpr uint32_t kMaxSampleRate = 384000;
inline constexpr uint32_t kMinTempoPercent = 10;
inline constexpr uint32_t kMaxTempoPercent = 1000;
inline constexpr int kMostTransposeSemitones = 24;

/// The import options, as "--track", whose ImportSetting bits are among `settings`.
std::vector<std::string> ImportOptionNames(uint8_t settings);

/// What `option` ("--from", "from" or "-d") takes from a fixed set, for a completion: values, or for -o the
/// extensions of its files; `importing` for what it takes with --import. Empty for any other option.
std::vector<std::string> OptionValues(std::string_view option, bool importing);

/// Reads argv with GNU conventions; may be called again (getopt's state is reset each time).
CommandLine ParseCommandLine(int argc, char* argv[]);

/// "Usage: ..." and the hint to --help, for the end of an error message.
std::string UsageText();
/// The full --help text: every option and the keys during play.
std::string HelpText();
/// The --version text.
std::string VersionText();

}  // namespace spieluhr
