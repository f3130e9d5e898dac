/*
 * Turns the command line into a mode with its options, or into the first reason to refuse it. One
 * table of options feeds getopt_long, the test of what goes together and the names in the
 * messages. ParseCommandLine applies each value as it is read, then picks the mode, then the
 * output format, and last tests the combinations; the order matters because the kind of the format
 * decides which options suit a rendering. Functions that check something return a reason, and an
 * empty string means all is well. The help and the value lists for completion are made here too.
 */
#include "app/options.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "import/imported_tune.h"
#include "platform/devices.h"

#ifndef SPIELUHR_VERSION
// Must be a string literal, since VersionText joins it to its neighbours at compile time.
#define SPIELUHR_VERSION "unknown"
#endif

namespace spieluhr {

namespace {

enum LongOnly {
  // Starts above every char value, so that a long-only option cannot share a code with a short
  // letter in the switch of ApplyOption.
  kRateOption = 256,
  kVolumeOption,
  kCheckOption,
  kDevicesOption,
  kRepeatOption,
  kMeterOption,
  kNameOption,
  kFormatOption,
  kImportOption,
  kFromOption,
  kTrackOption,
  kChannelOption,
  kVoiceOption,
  kQuantizeOption,
  kExactTimingOption,
  kTuneOption,
  kVoiceNameOption,
  kStartOption,
  kStopOption,
  kTempoOption,
  kTransposeOption,
  kFollowOption,
  kValuesOption,
};

// Where an option does something: the modes, with a rendering told apart by what -o writes.
enum Use : uint8_t {
  // One bit each, so that a row can name several places at once; UseOf turns a finished command
  // line into exactly one of them.
  kPlaying = 1 << 0,
  kSoundFile = 1 << 1,
  kExportFile = 1 << 2,
  kChecking = 1 << 3,
  kImporting = 1 << 4,
  kListingDevices = 1 << 5,
};
constexpr uint8_t kRendering = kSoundFile | kExportFile;
constexpr uint8_t kPlayed = kPlaying | kRendering;
constexpr uint8_t kReadingFile = kPlayed | kChecking | kImporting;
// With every bit set, the test against a single Use always succeeds.
constexpr uint8_t kAnywhere = 0xFF;

// Every option, and where it does something: given anywhere else it is refused, naming the pair. An import
// option also needs a reader that takes it, an export option a format that does.
struct OptionRow {
  const char* name;  ///< the long name, without "--"
  int code;          ///< the short letter, or one of LongOnly
  int argument;      ///< no_argument or required_argument
  uint8_t uses;      ///< the Use bits
  // The setting a reader must list in its `takes` for this option to act; 0 for an option that
  // does not depend on the reader. The next field does the same for the formats of -o.
  uint8_t importSetting = 0;
  uint8_t exportSetting = 0;
};

// The order counts where two rows share a code: RowOf takes the first, so "device" stands before
// "dev" and messages name the full form. A new option needs a row here, a short letter also a
// place in kShortOptions, and a value a case in ApplyOption.
constexpr OptionRow kOptions[] = {
    {"device", 'd', required_argument, kPlaying},
    // Short for --device, though --devices begins the same: the one people mean by it.
    {"dev", 'd', required_argument, kPlaying},
    {"output", 'o', required_argument, kRendering | kImporting},
    {"quiet", 'q', no_argument, kAnywhere},
    {"rate", kRateOption, required_argument, kPlaying | kSoundFile | kListingDevices},
    {"volume", kVolumeOption, required_argument, kPlaying | kSoundFile | kListingDevices},
    {"check", kCheckOption, no_argument, kChecking},
    {"devices", kDevicesOption, no_argument, kListingDevices},
    {"repeat", kRepeatOption, required_argument, kPlayed},
    {"meter", kMeterOption, required_argument, kExportFile, 0, kMeterSetting},
    {"name", kNameOption, required_argument, kExportFile, 0, kNameSetting},
    {"format", kFormatOption, required_argument, kRendering | kImporting},
    {"import", kImportOption, no_argument, kImporting},
    {"from", kFromOption, required_argument, kReadingFile},
    {"track", kTrackOption, required_argument, kReadingFile, kTrackSetting},
    {"channel", kChannelOption, required_argument, kReadingFile, kChannelSetting},
    {"voice", kVoiceOption, required_argument, kReadingFile, kVoiceSetting},
    {"quantize", kQuantizeOption, required_argument, kReadingFile, kQuantizeSetting},
    {"exact-timing", kExactTimingOption, no_argument, kReadingFile, kExactTimingSetting},
    {"tune", kTuneOption, required_argument, kReadingFile, kTuneSetting},
    {"voice-name", kVoiceNameOption, required_argument, kReadingFile, kVoiceNameSetting},
    {"start", kStartOption, required_argument, kPlayed},
    {"stop", kStopOption, required_argument, kPlayed},
    {"tempo", kTempoOption, required_argument, kPlayed},
    {"transpose", kTransposeOption, required_argument, kPlayed | kChecking | kImporting},
    {"follow", kFollowOption, no_argument, kPlayed},
    {"values", kValuesOption, required_argument, kAnywhere},
    {"help", 'h', no_argument, kAnywhere},
    {"version", 'V', no_argument, kAnywhere},
};

// getopt's view of the table.
const option* LongOptions() {
  // Built on the first call and never changed after, so the pointer handed to getopt_long stays
  // good.
  static const std::vector<option> options = [] {
    std::vector<option> all;
    // With a null flag pointer getopt_long returns the row's code instead of storing it.
    for (const OptionRow& row : kOptions) all.push_back({row.name, row.argument, nullptr, row.code});
    // getopt_long finds the end of the list by this row of zeros.
    all.push_back({nullptr, 0, nullptr, 0});
    return all;
  }();
  return options.data();
}

// The first row of an option: for --dev, the --device it stands for.
const OptionRow& RowOf(int code) {
  // The code must have a row, as the search result is used without a test. That holds for what
  // getopt_long returns once '?' and ':' are dealt with.
  return *std::find_if(std::begin(kOptions), std::end(kOptions),
                       [code](const OptionRow& row) { return row.code == code; });
}

std::string Dashed(const OptionRow& row) { return std::string("--") + row.name; }

// The leading ':' makes a missing argument ':' rather than '?'.
constexpr char kShortOptions[] = ":d:o:qhV";

bool ParseUnsigned(std::string_view text, uint32_t& value) {
  if (text.empty()) return false;
  // from_chars takes no sign or leading space for an unsigned number and fails on overflow, so
  // "+5" and "4294967296" are refused. "12x" stops at the x and is refused too, but has already
  // stored 12: the value counts only when the result is true.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
}

// N/D as a time signature writes it: beats from 1 to 64 of a power of two up to 64.
bool IsMeter(std::string_view text) {
  std::size_t slash = text.find('/');
  uint32_t beats = 0;
  uint32_t unit = 0;
  if (slash == std::string_view::npos || !ParseUnsigned(text.substr(0, slash), beats) ||
      !ParseUnsigned(text.substr(slash + 1), unit))
    return false;
  // A power of two shares no bit with the number below it: 8 & 7 is 0, while 6 & 5 is 4. So 6/8
  // passes and 4/6 does not.
  return beats >= 1 && beats <= 64 && unit >= 1 && unit <= 64 && (unit & (unit - 1)) == 0;
}

// Standard output, a FIFO or a device such as /dev/null has no extension to go by; it gets WAV, or the score
// of an import.
bool IsStreamWithoutExtension(const std::string& path) {
  if (path == "-") return true;
  struct stat st {};
  struct stat out {};
  // Only a dot in the last part of the path counts, so "out.d/tune" has no extension. Without a
  // slash rfind gives npos, and adding 1 wraps it to 0, the start of the name. A path that does
  // not exist is no stream.
  if (path.find('.', path.rfind('/') + 1) != std::string::npos || stat(path.c_str(), &st) != 0) return false;
  // The same device and inode as descriptor 1 means a name for standard output, such as
  // /dev/stdout, even when that is redirected to a regular file.
  bool isStandardOutput = fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino;
  return isStandardOutput || S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode);
}

// The format of -o from --format, else from the name; the reason when there is none.
std::string ChooseOutputFormat(Options& o, const std::string& formatName, bool importing) {
  // A given --format settles it, and the name of the file is not looked at.
  if (!formatName.empty()) {
    o.outputFormat = OutputFormatNamed(formatName);
    if (o.outputFormat == nullptr)
      return "unknown format '" + formatName + "': one of " + RenderedExtensions() + " without its dot";
  } else {
    o.outputFormat = OutputFormatForPath(o.outputPath);
    if (o.outputFormat == nullptr && IsStreamWithoutExtension(o.outputPath))
      o.outputFormat = OutputFormatNamed(importing ? "txt" : "wav");
    if (o.outputFormat == nullptr)
      return "cannot tell the format of '" + o.outputPath + "': use " + (importing ? ".txt" : RenderedExtensions());
  }
  uint32_t highest = o.outputFormat->highestRate;
  // A highest rate of 0 sets no limit. The rate is tested here, not in ApplyOption, because the
  // format is known only after all options are read.
  if (highest != 0 && o.sampleRate > highest)
    return std::string(o.outputFormat->title) + " cannot hold a rate of " + std::to_string(o.sampleRate) +
           " Hz: at most " + std::to_string(highest);
  return {};
}

/// "a, b or c".
template <typename Iterator>
std::string Listed(Iterator first, Iterator last) {
  std::string text;
  for (Iterator i = first; i != last; ++i) {
    // Looks one item ahead, so that the last is joined by "or" and those before it by commas; a
    // single item stands alone.
    if (i != first) text += std::next(i) == last ? " or " : ", ";
    text += *i;
  }
  return text;
}

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  for (std::size_t start = 0; start < text.size();) {
    // When no space is left, find gives npos and the min turns it into the end of the text. Words
    // are expected one space apart: two spaces in a row would give an empty word.
    std::size_t end = std::min(text.find(' ', start), text.size());
    words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// One option of the help: its names, then its text in lines of at most 80 columns from column 24,
// broken between the pieces given.
std::string HelpEntry(std::string_view names, const std::vector<std::string>& pieces) {
  constexpr std::size_t kTextColumn = 24;
  constexpr std::size_t kWidth = 80;
  std::string entry = "  " + std::string(names);
  std::size_t lineStart = 0;
  for (const std::string& piece : pieces) {
    // A line counts as empty while it holds no more than the names, which is also true right after
    // a break. Names longer than 24 columns get their text after one space instead.
    bool lineEmpty = entry.size() - lineStart <= kTextColumn;
    // The 1 is the space before the piece: at 70 columns a piece of 9 still fits, 70 + 1 + 9 = 80,
    // and one of 10 moves down. A piece is never split, so one wider than the text column runs
    // past the edge.
    if (!lineEmpty && entry.size() - lineStart + 1 + piece.size() > kWidth) {
      entry += "\n";
      lineStart = entry.size();
      lineEmpty = true;
    }
    // Pads up to column 24: "  -d, --device=DEV" is 18 wide and gets 6 spaces.
    if (lineEmpty) entry.append(lineStart + kTextColumn - entry.size(), ' ');
    else entry += ' ';
    entry += piece;
  }
  return entry + "\n";
}

// -o in the help: every format it renders, each with its kind on one line.
std::string OutputHelpEntry() {
  std::vector<std::string> pieces = Words("render to FILE instead of playing; the extension picks the format:");
  std::vector<std::string> formats = RenderedFormatsByKind();
  // Each format stays one piece, so its kind is not torn from it by a line break. Three of them
  // come out as "A, B or C;": the last but one has no comma.
  for (std::size_t i = 0; i < formats.size(); ++i) {
    if (i + 1 == formats.size()) {
      if (i > 0) pieces.push_back("or");
      pieces.push_back(formats[i] + ";");
    } else {
      pieces.push_back(formats[i] + (i + 2 == formats.size() ? "" : ","));
    }
  }
  for (std::string& word : Words("- is standard output (then there is no echo)")) pieces.push_back(std::move(word));
  return HelpEntry("-o, --output=FILE", pieces);
}

// How many long options begin with the name in "--name[=value]".
int LongOptionMatches(std::string_view argument) {
  // The argument must begin with "--". Without a "=", find gives npos, and npos - 2 is still
  // larger than any argument, so the name runs to the end.
  std::string_view name = argument.substr(2, argument.find('=') - 2);
  int matches = 0;
  for (const OptionRow& row : kOptions) {
    // A name counts when it begins with what was typed: "--vo" fits volume, voice and voice-name,
    // so 3.
    if (std::string_view(row.name).substr(0, name.size()) == name) ++matches;
  }
  return matches;
}

std::string UnknownOptionReason(std::string_view argument, int shortOption) {
  if (argument.substr(0, 2) == "--") {
    std::string quoted = "'" + std::string(argument.substr(0, argument.find('='))) + "'";
    // For a long option getopt_long sets optopt only when the option is known but was given a
    // value it does not take, as in --quiet=x. It is 0 for an unknown or ambiguous name, and the
    // count of matches tells those two apart.
    if (shortOption != 0) return "option " + quoted + " doesn't allow an argument";
    if (LongOptionMatches(argument) > 1) return "option " + quoted + " is ambiguous";
    return "unrecognized option " + quoted;
  }
  return std::string("invalid option -- '") + static_cast<char>(shortOption) + "'";
}

std::string MissingArgumentReason(std::string_view argument, int shortOption) {
  if (argument.substr(0, 2) == "--") return "option '" + std::string(argument) + "' requires an argument";
  return std::string("option requires an argument -- '") + static_cast<char>(shortOption) + "'";
}

// A number from 1 to `highest` into `value`; the reason when it is not one.
std::string ParseNumberFrom1(const char* argument, const char* what, uint32_t highest, int& value) {
  uint32_t number = 0;
  if (!ParseUnsigned(argument, number) || number < 1 || number > highest)
    return "invalid " + std::string(what) + " '" + argument + "': a number from 1 to " + std::to_string(highest);
  // The cast cannot overflow with the limits in use, 65535 and 16. On a refusal `value` keeps what
  // it had.
  value = static_cast<int>(number);
  return {};
}

// Applies one option with its argument; returns the reason when the value is wrong.
std::string ApplyOption(int code, const char* argument, Options& o) {
  // `argument` is null for options that take none, so their cases must not touch it. An option
  // given twice is applied twice, and the last value stays.
  switch (code) {
    case 'd':
      if (!IsDeviceChoice(argument))
        return "unknown device '" + std::string(argument) + "' (" + DeviceChoices(", ") + ")";
      o.device = argument;
      return {};
    case 'o':
      // Only stored: its format is chosen after the loop, since --format and --import may still
      // follow.
      o.outputPath = argument;
      return {};
    case 'q':
      o.quiet = true;
      return {};
    case kRateOption: {
      uint32_t rate = 0;
      if (!ParseUnsigned(argument, rate) || rate < kMinSampleRate || rate > kMaxSampleRate)
        return "invalid rate '" + std::string(argument) + "': a whole number of Hz from " +
               std::to_string(kMinSampleRate) + " to " + std::to_string(kMaxSampleRate);
      o.sampleRate = rate;
      return {};
    }
    case kVolumeOption: {
      uint32_t percent = 0;
      if (!ParseUnsigned(argument, percent) || percent > 100)
        return "invalid volume '" + std::string(argument) + "': a whole number from 0 to 100";
      o.volumePercent = static_cast<int>(percent);
      return {};
    }
    case kRepeatOption:
      // 0 is taken here; RefusedValue turns it down later when the tune goes to a file, which
      // would never end.
      if (!ParseUnsigned(argument, o.passes))
        return "invalid repeat count '" + std::string(argument) + "': a whole number of times, 0 for no end";
      return {};
    case kMeterOption:
      if (!IsMeter(argument))
        return "invalid meter '" + std::string(argument) + "': N/D with N from 1 to 64 and D one of 1 2 4 8 16 32 64";
      o.meter = argument;
      return {};
    case kNameOption:
      o.name = argument;
      return {};
    case kFromOption:
      if (ImporterNamed(argument) == nullptr)
        return "unknown format '" + std::string(argument) + "' for --from (" + ImporterNames() + ")";
      o.from = argument;
      return {};
    case kTrackOption:
      return ParseNumberFrom1(argument, "track", 65535, o.import.track);
    case kChannelOption:
      return ParseNumberFrom1(argument, "channel", 16, o.import.channel);
    case kVoiceOption: {
      const auto* names = std::begin(kChordVoiceNames);
      const auto* named = std::find(names, std::end(kChordVoiceNames), std::string_view(argument));
      if (named == std::end(kChordVoiceNames))
        return "invalid voice '" + std::string(argument) + "' (" + Listed(names, std::end(kChordVoiceNames)) + ")";
      // The index in the list of names becomes the enumerator, so kChordVoiceNames must keep the
      // order of ChordVoice.
      o.import.voice = static_cast<ChordVoice>(named - names);
      return {};
    }
    case kQuantizeOption: {
      std::string_view grid = argument;
      // "1/16" and plain "16" both give 16.
      if (grid.substr(0, 2) == "1/") grid.remove_prefix(2);
      uint32_t parts = 0;
      if (!ParseUnsigned(grid, parts) || parts < 1 || parts > 1024)
        return "invalid grid '" + std::string(argument) + "' for --quantize: 1/N with N from 1 to 1024, as 1/16";
      o.import.quantize = parts;
      return {};
    }
    case kExactTimingOption:
      o.import.exactTiming = true;
      return {};
    case kTuneOption: {
      std::string_view tune = argument;
      // The number stays text, digits only, so it has no upper limit and keeps its leading zeros.
      if (tune.empty() || tune.find_first_not_of("0123456789") != std::string_view::npos)
        return "invalid tune '" + std::string(argument) + "': the number of its X: line";
      o.import.tune = std::string(tune);
      return {};
    }
    case kVoiceNameOption:
      if (*argument == '\0') return "--voice-name needs the name or id of a V: line";
      o.import.voiceName = argument;
      return {};
    case kStartOption:
    case kStopOption:
      // A place that cannot be read leaves the option's old value, and the message names whichever
      // of the two options was given.
      if (!ParseTunePlace(argument, code == kStartOption ? o.start : o.stop))
        return "invalid place '" + std::string(argument) + "' for " + (code == kStartOption ? "--start" : "--stop") +
               ": a time with a decimal point (65.5, 1:05.5) or LINE[:COLUMN]";
      return {};
    case kTempoOption: {
      uint32_t percent = 0;
      if (!ParseUnsigned(argument, percent) || percent < kMinTempoPercent || percent > kMaxTempoPercent)
        return "invalid tempo '" + std::string(argument) + "': a percentage from " + std::to_string(kMinTempoPercent) +
               " to " + std::to_string(kMaxTempoPercent);
      o.tempoPercent = static_cast<uint16_t>(percent);
      return {};
    }
    case kTransposeOption: {
      std::string_view text = argument;
      bool down = !text.empty() && text.front() == '-';
      // ParseUnsigned takes no sign, so one is removed here; a second, as in "+-3", is then
      // refused.
      if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
      uint32_t semitones = 0;
      if (!ParseUnsigned(text, semitones) || semitones > kMostTransposeSemitones)
        return "invalid transposition '" + std::string(argument) + "': semitones from -" +
               std::to_string(kMostTransposeSemitones) + " to " + std::to_string(kMostTransposeSemitones);
      // Made an int before it is negated, as minus on an unsigned 5 would wrap to a huge number.
      // "-5" becomes -5.
      o.transpose = static_cast<int16_t>(down ? -static_cast<int>(semitones) : static_cast<int>(semitones));
      return {};
    }
    case kFollowOption:
      o.follow = true;
      return {};
    case kValuesOption:
      o.valuesOf = argument;
      return {};

    // --check, --devices, --import, --format, -h and -V have nothing to store here:
    // ParseCommandLine looks them up in its list of given options or keeps the format name itself.
    default:
      return {};
  }
}

// Both places of the same kind, with the stop not after the start.
bool StopsBeforeStart(const TunePlace& start, const TunePlace& stop) {
  // A time and a line cannot be compared without the score, so a mixed pair passes.
  if (start.kind != stop.kind) return false;
  // Equal places count too, since nothing would lie between them: --start=65.5 with --stop=1:05.5
  // is refused, both being 65500 ms.
  if (start.kind == TunePlace::Kind::Time) return stop.ms <= start.ms;
  return start.kind == TunePlace::Kind::Position && AtOrAfter(start.position, stop.position);
}

bool Given(const std::vector<int>& given, int code) {
  return std::find(given.begin(), given.end(), code) != given.end();
}

// The options that choose what is done rule in this order; the table then tells whether they go together.
Mode ModeOf(const std::vector<int>& given, const Options& o) {
  // With --devices and --check together the mode is Devices, and RefusedPair then finds that
  // --check does nothing there. So a clash of modes needs no test of its own.
  if (Given(given, kDevicesOption)) return Mode::Devices;
  if (Given(given, kCheckOption)) return Mode::Check;
  if (Given(given, kImportOption)) return Mode::Import;
  return o.outputPath.empty() ? Mode::Play : Mode::Render;
}

Use UseOf(Mode mode, const Options& o) {
  switch (mode) {
    case Mode::Devices:
      return kListingDevices;
    case Mode::Check:
      return kChecking;
    case Mode::Import:
      return kImporting;
    case Mode::Render:
      // A rendering must have its format by now: ParseCommandLine chooses it, or stops with the
      // reason, before it asks for the use.
      return o.outputFormat->kind == OutputKind::Sound ? kSoundFile : kExportFile;
    default:
      return kPlaying;
  }
}

// The other half of a pair that cannot be used together, for the message.
std::string Where(Use use, const Options& o) {
  switch (use) {
    case kSoundFile:
    case kExportFile:
      return "with --output '" + o.outputPath + "' (" + std::string(o.outputFormat->title) + ")";
    case kChecking:
      return "with --check";
    case kImporting:
      return "with --import";
    case kListingDevices:
      return "with --devices";
    default:
      return "without --output";
  }
}

// The first option given that does nothing in `mode`, named with what it cannot be used with; empty when
// all go together. The import options a reader is chosen for only by the file's content are noted in `o`.
std::string RefusedPair(const std::vector<int>& given, Mode mode, Options& o) {
  Use use = UseOf(mode, o);
  const Importer* from = o.from.empty() ? nullptr : ImporterNamed(o.from);
  // What can be known before FILE is opened: --import, --from or the extension. Standard input has
  // no name to judge by, so it counts as imported only through the first two.
  bool imported =
      mode == Mode::Import || from != nullptr || (o.scorePath != "-" && ImporterForExtension(o.scorePath) != nullptr);
  // Goes through the options as they were given, so the message names the first one on the command
  // line that does not fit.
  for (int code : given) {
    const OptionRow& row = RowOf(code);
    // An option is idle when its place does not match, or when the exporter lacks a setting the
    // option needs. The exporter is looked at only for an export file, as the other uses may have
    // no output format at all.
    bool idleHere =
        (row.uses & use) == 0 || (use == kExportFile && (row.exportSetting & ~o.outputFormat->exporter->takes) != 0);
    if (idleHere) return Dashed(row) + " cannot be used " + Where(use, o);
    if (row.importSetting == 0) continue;
    // --from fixes the reader, so an option it does not take can be refused before the file is
    // read.
    if (from != nullptr && (from->takes & row.importSetting) == 0)
      return Dashed(row) + " cannot be used with --from=" + o.from;
    if (!imported)
      return Dashed(row) + " cannot be used with " +
             (o.scorePath == "-" ? std::string("standard input") : "'" + o.scorePath + "'") +
             ": it is read as a score, not imported";
    // Without --from the content may still decide the reader. ImportIfAsked compares these bits
    // with what that reader takes and reports the options that did nothing.
    o.importSettingsGiven |= row.importSetting;
  }
  return {};
}

// What is wrong with the values of options that go together, or empty.
std::string RefusedValue(const CommandLine& line, const std::string& formatName, bool fileGiven) {
  const Options& o = line.options;
  if (!formatName.empty() && o.outputPath.empty()) return "--format cannot be used without --output";
  // The format is null when --import writes to standard output without -o, and there is then
  // nothing to refuse.
  if (line.mode == Mode::Import && o.outputFormat != nullptr && !IsScore(*o.outputFormat)) {
    // --format overrides the file's name, so it is the one to blame when it was given.
    if (!formatName.empty()) return "--format=" + formatName + " cannot be used with --import: it writes a score";
    return "--import writes a score: -o takes a .txt file, not '" + o.outputPath + "'";
  }
  if (line.mode == Mode::Render && o.passes == 0)
    return "--repeat=0 plays without end and cannot be rendered to a file";
  // Tests that a FILE was given, not what the path is, so that even an explicit - is refused here.
  if (line.mode == Mode::Devices && fileGiven) return "--devices cannot be used with FILE '" + o.scorePath + "'";
  if (StopsBeforeStart(o.start, o.stop)) return "--stop must come after --start";
  return {};
}

}  // namespace

std::vector<std::string> ImportOptionNames(uint8_t settings) {
  std::vector<std::string> names;
  for (const OptionRow& row : kOptions) {
    // Names come in the order of the table, not of the command line; settings of 0 give an empty
    // list.
    if ((row.importSetting & settings) != 0) names.push_back(Dashed(row));
  }
  return names;
}

std::vector<std::string> OptionValues(std::string_view option, bool importing) {
  std::vector<std::string> values;
  // Takes the option's name with or without its dashes. A name that matches nothing below leaves
  // the list empty, which is no error.
  auto named = [&](const char* name) { return option == name || option == std::string("--") + name; };
  if (named("device") || option == "-d") return DeviceChoiceWords();
  if (named("from")) {
    for (const Importer& importer : Importers()) values.emplace_back(importer.name);
  } else if (named("voice")) {
    values.assign(std::begin(kChordVoiceNames), std::end(kChordVoiceNames));
  } else if (named("format") || named("output") || option == "-o") {
    // -o takes files named for a format, --format its name; --import only the score.
    for (const OutputFormat& format : OutputFormats()) {
      if (importing && !IsScore(format)) continue;
      // --format lists one name for each format, while -o lists all the extensions a format goes
      // by.
      if (named("format")) values.emplace_back(format.name);
      else values.insert(values.end(), format.extensions->begin(), format.extensions->end());
    }
  }
  return values;
}

bool ParseTunePlace(std::string_view text, TunePlace& place) {
  std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) {
    std::size_t colon = text.find(':');
    uint32_t line = 0;
    uint32_t column = 1;
    // Without a colon the whole text is the line and the column stays 1. Both count from 1, so a 0
    // is refused. `place` is written only on success.
    if (!ParseUnsigned(text.substr(0, colon), line) ||
        (colon != std::string_view::npos && !ParseUnsigned(text.substr(colon + 1), column)) || line == 0 || column == 0)
      return false;
    place = TunePlace{TunePlace::Kind::Position, 0, ScorePosition{line, column}};
    return true;
  }
  // [[H:]M:]S.fff: each field before the seconds a whole number, the seconds below 60 after a colon.
  std::string_view fraction = text.substr(dot + 1);
  // More than three digits would be finer than a millisecond and are refused; no digits at all are
  // fine and mean 0.
  if (fraction.size() > 3 || (!fraction.empty() && fraction.find_first_not_of("0123456789") != std::string_view::npos))
    return false;
  uint64_t ms = 0;
  // Missing digits count as zeros on the right: ".5" goes 5, 50, 500 ms, and ".05" ends at 50.
  for (std::size_t i = 0; i < 3; ++i)
    ms = ms * 10 + (i < fraction.size() ? static_cast<uint64_t>(fraction[i] - '0') : 0);
  std::string_view whole = text.substr(0, dot);
  uint64_t seconds = 0;
  int fields = 0;
  while (true) {
    std::size_t colon = whole.find(':');
    uint32_t field = 0;
    // An empty field is no number, so ".5" and "1::5.0" are refused, as is a fourth field.
    if (!ParseUnsigned(whole.substr(0, colon), field) || ++fields > 3) return false;
    bool last = colon == std::string_view::npos;
    // Only the first field may pass 59: "90.5" and "65:30.0" are fine, "1:75.0" is not.
    if (fields > 1 && field >= 60) return false;
    // Each further field makes the sum so far sixty times as large: "1:05.5" goes 1, then 1 * 60 +
    // 5 = 65, and with the fraction 65500 ms. Three 32-bit fields cannot overflow the 64-bit sum.
    seconds = seconds * 60 + field;
    if (last) break;
    whole.remove_prefix(colon + 1);
  }
  place = TunePlace{TunePlace::Kind::Time, seconds * 1000 + ms, {}};
  return true;
}

CommandLine ParseCommandLine(int argc, char* argv[]) {
  CommandLine line;
  std::string formatName;
  std::vector<int> given;  ///< each option once, in the order first given
  optind = 0;              // glibc: start afresh, so that the parser can run more than once in a process
  // Keeps getopt from printing its own messages; the reasons are worded here and returned in
  // `error`.
  opterr = 0;
  for (;;) {
    int code = getopt_long(argc, argv, kShortOptions, LongOptions(), nullptr);
    if (code == -1) break;
    std::string_view current = argv[optind - 1];
    if (code == '?') {
      line.error = UnknownOptionReason(current, optopt);
      return line;
    }
    if (code == ':') {
      line.error = MissingArgumentReason(current, optopt);
      return line;
    }
    // Listed once even when repeated, while the value below is applied each time.
    if (!Given(given, code)) given.push_back(code);
    if (code == kFormatOption) formatName = optarg;
    line.error = ApplyOption(code, optarg, line.options);
    // The first wrong value ends the parsing, even if --help or --version stands on the same line.
    if (!line.error.empty()) return line;
  }
  // getopt_long moves the other arguments behind the options by default, so FILE may stand before
  // or between them. Whether it was given is noted apart from its path, for RefusedValue.
  bool fileGiven = optind < argc;
  if (optind < argc) line.options.scorePath = argv[optind++];
  if (optind < argc) {
    line.error = "only one score FILE can be given, not also '" + std::string(argv[optind]) + "'";
    return line;
  }
  if (Given(given, kValuesOption)) {
    line.mode = Mode::Values;
    // Only a sign that --import was given: main asks whether the format is null and passes that on
    // to OptionValues as `importing`.
    if (Given(given, kImportOption)) line.options.outputFormat = OutputFormatNamed("txt");
    return line;
  }
  Mode mode = ModeOf(given, line.options);
  // Comes before the tests of combinations because UseOf and Where read the format of a rendering.
  // The mode is needed first, since a stream gets "txt" for an import and "wav" otherwise.
  if (!line.options.outputPath.empty()) line.error = ChooseOutputFormat(line.options, formatName, mode == Mode::Import);
  if (!line.error.empty()) return line;
  // Help wins over version, and both leave before the pairs are tested, so they go with any other
  // option whose value is right.
  if (Given(given, 'h') || Given(given, 'V')) {
    line.mode = Given(given, 'h') ? Mode::Help : Mode::Version;
    return line;
  }
  line.mode = mode;
  line.error = RefusedPair(given, mode, line.options);
  // Runs only when the pairs are fine, so an option that does not belong here is reported before a
  // value that does not fit.
  if (line.error.empty()) line.error = RefusedValue(line, formatName, fileGiven);
  return line;
}

std::string UsageText() {
  return "Usage: spieluhr [OPTION]... [FILE]\n"
         "Try 'spieluhr --help' for more information.\n";
}

std::string HelpText() {
  // The first literal is made a std::string because two plain literals cannot be added. Entries
  // from HelpEntry wrap themselves; those written by hand must keep column 24 and the width of 80.
  // Ranges such as 10 to 1000 or -24 to 24 are plain text and must change together with the
  // constants ApplyOption tests.
  return std::string(
             "Usage: spieluhr [OPTION]... [FILE]\n"
             "Plays the tune written in FILE (standard input when FILE is - or missing)\n"
             "and echoes the score on standard output while it plays.\n"
             "\n"
             "") +
         HelpEntry("-d, --device=DEV", Words("where to play: " + DeviceChoices(", ") +
                                             " (auto is the default); --dev is short for --device")) +
         OutputHelpEntry() +
         "      --format=FORMAT   the format of -o whatever its name says (wav, mid, ...)\n"
         "      --meter=N/D       bar the exported notation in N/D (default: unmetered)\n"
         "      --name=NAME       the tune's name in a ringtone (default: the file name)\n"
         "  -q, --quiet           do not echo the score on standard output\n"
         "      --rate=HZ         sample rate of the sound card and sound files\n"
         "                        (default " +
         std::to_string(kDefaultSampleRate) + ")\n" + "      --volume=PERCENT  loudness from 0 to 100 (default " +
         std::to_string(kDefaultVolumePercent) + ")\n" +
         "      --repeat=N        play the whole score N times (0: until E or Ctrl-C);\n"
         "                        E ends every pass\n"
         "      --start=WHERE     play from WHERE on: a time with a decimal point (65.5,\n"
         "                        1:05.5) or LINE[:COLUMN], the item that starts there;\n"
         "                        the commands before it take effect silently\n"
         "      --stop=WHERE      stop at WHERE; with --repeat the part loops, no pause\n"
         "      --tempo=PERCENT   every tempo of the tune at PERCENT, 10 to 1000 (50 plays\n"
         "                        twice as long); S and L act on top\n"
         "      --transpose=N     every note N semitones higher (-24 to 24), spelt in the\n"
         "                        key moved with it; also for --check and --import\n"
         "      --follow          show the note that is sounding: on a terminal the score\n"
         "                        with the note marked and a status line; else, instead\n"
         "                        of the echo, a line M:SS.mmm LINE:COLUMN TEXT HZ for\n"
         "                        each note and rest as it starts to sound\n"
         "      --check           read the score without playing it, print a summary and\n"
         "                        report faults as FILE:LINE:COLUMN\n"
         "      --devices         tell which ways to play work here and, where one does\n"
         "                        not, why and how to mend it; then the one auto takes\n"
         "      --values=OPTION   list what OPTION takes, one a line, for a shell's\n"
         "                        completion (with --import: what it takes there)\n"
         "  -h, --help            show this help and exit\n"
         "  -V, --version         show the version and exit\n"
         "\n"
         "Importing (a FILE named .mid, .midi ... whose content is of that format plays\n"
         "as the score it becomes):\n"
         "      --import          write FILE as a score in the notation, on standard output\n"
         "                        or to -o FILE.txt\n"
         "      --from=FORMAT     read FILE as this format whatever its name: " +
         ImporterNames() +
         "\n"
         "      --track=N         MIDI: take the melody from track N (counting from 1)\n"
         "      --channel=N       MIDI: take the melody from channel N (1 to 16)\n"
         "      --voice=WHICH     of notes sounding together keep the top (default),\n"
         "                        the bottom or the last one begun\n"
         "      --quantize=1/N    MIDI: move every note to the nearest 1/N note first\n"
         "      --exact-timing    every note at the source's millisecond, as it plays,\n"
         "                        with tempo commands where that needs them\n"
         "      --tune=N          ABC: the tune of the line X:N (default: the first)\n"
         "      --voice-name=ID   ABC: the voice V:ID (default: the first)\n"
         "\n"
         "Keys during play, from the controlling terminal (none in a background job):\n"
         "  E       end the tune, once the sounding note has ended\n"
         "  S       faster: 100 ms less per whole note, from the next note on\n"
         "  L       slower: 100 ms more per whole note, from the next note on\n"
         "  Ctrl-C  break off once the sounding note has ended (exit status 255);\n"
         "          a second Ctrl-C while the first waits breaks off at once\n"
         "  Ctrl-\\  quit at once, as SIGQUIT does\n"
         "  Ctrl-Z  suspend at once; fg plays on with the keys back\n"
         "Keys pressed during one note are taken one after each following note. A cursor\n"
         "or function key is two codes that do nothing, one after each note, so a key\n"
         "pressed after it acts two notes later. With the score typed on the terminal,\n"
         "only Ctrl-C, Ctrl-\\ and Ctrl-Z act.\n"
         "\n"
         "Exit status: 0 when the tune ends, 255 after Ctrl-C, the system's error number\n"
         "after a failed read or write of the score or the echo (101: a file took fewer\n"
         "bytes than written), 1 when --check finds a fault, 2 for a wrong command line,\n"
         "65 when FILE cannot be imported, 66 when FILE cannot be opened, 69 when the\n"
         "sound device cannot be opened (with --devices: when nothing plays sound), 73\n"
         "when the output file cannot be created, 74 when writing it or standard output\n"
         "fails, and 77 when started set-user-ID or set-group-ID.\n";
}

std::string VersionText() { return "spieluhr " SPIELUHR_VERSION "\n"; }

}  // namespace spieluhr
