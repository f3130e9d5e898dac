/*
 * Feeds argument lists to the command line parser and compares the resulting mode, options and
 * error text with fixed expectations. The lists go through one helper that builds the argc and
 * argv a program would receive, while the places in a tune, the help text and the list of output
 * formats are also tested by calling their functions directly. Larger sets of inputs are tables
 * walked by a loop, so a new case is one more row. Accepted and refused combinations sit in
 * separate tables: the first must leave the error empty, the second must produce a reason, so
 * changing what an option may be combined with can touch both.
 */
#include "app/options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace spieluhr {
namespace {

// Takes the list by value because it puts a program name in front and hands out writable pointers
// to the strings, neither of which may reach the caller's list. For {"-q"} the parser gets argc 2
// and an argv of "spieluhr", "-q" and a null pointer.
CommandLine Parse(std::vector<std::string> args) {
  // Has to happen before the pointers are collected: inserting at the front moves the strings and
  // may reallocate the vector, which would leave earlier pointers stale.
  args.insert(args.begin(), "spieluhr");
  std::vector<char*> argv;
  // The loop variable must be a reference, since a copy would be destroyed after its turn and
  // leave a dangling pointer in argv.
  for (std::string& a : args) argv.push_back(a.data());
  // Ends the array the way main's own argv ends. The count passed below comes from args, so this
  // extra entry is not included in it.
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(args.size()), argv.data());
}

// Pins the defaults that the table rows below repeat wherever they do not set a value. Changing a
// default therefore means changing those rows as well.
TEST(CommandLine, NoArgumentsPlaysStandardInputWithTheDefaults) {
  CommandLine line = Parse({});
  EXPECT_TRUE(line.error.empty());
  EXPECT_EQ(line.mode, Mode::Play);
  EXPECT_EQ(line.options.scorePath, "-");
  EXPECT_EQ(line.options.device, "auto");
  EXPECT_FALSE(line.options.quiet);
  EXPECT_EQ(line.options.sampleRate, 48000u);
  EXPECT_EQ(line.options.volumePercent, 25);
}

TEST(CommandLine, GoodArgumentLists) {
  // One accepted command line with the values expected from it. The fields are filled by position,
  // so a field added or moved here shifts the meaning of the values in the rows.
  struct Case {
    std::vector<std::string> args;
    Mode mode;
    std::string scorePath;
    std::string outputPath;
    std::string format;  ///< its name; empty for none
    uint32_t rate;
    int volume;
    bool quiet;
    std::string device;
  };
  // The rows also fix how the format is chosen. The extension counts in either case (b.FLAC gives
  // flac), an explicit --format beats it (MIDI with tune.wav gives midi), and output to "-"
  // without a format is wav, except with --import, where it is score. "--" ends the options, so
  // the "-q" after it is a score path. The rates 200000 for ogg and 384000 for flac are the
  // highest ones taken; one more is refused in the table of wrong lists.
  const Case cases[] = {
      {{"tune.txt"}, Mode::Play, "tune.txt", "", "", 48000, 25, false, "auto"},
      {{"-"}, Mode::Play, "-", "", "", 48000, 25, false, "auto"},
      {{"-q", "-d", "none"}, Mode::Play, "-", "", "", 48000, 25, true, "none"},
      {{"--device=alsa:hw:0", "t"}, Mode::Play, "t", "", "", 48000, 25, false, "alsa:hw:0"},
      {{"--dev", "none"}, Mode::Play, "-", "", "", 48000, 25, false, "none"},  // --device, not --devices
      {{"--dev=alsa", "t"}, Mode::Play, "t", "", "", 48000, 25, false, "alsa"},
      {{"--device", "speaker:/dev/input/by-path/x"},
       Mode::Play,
       "-",
       "",
       "",
       48000,
       25,
       false,
       "speaker:/dev/input/by-path/x"},
      {{"-o", "a.wav"}, Mode::Render, "-", "a.wav", "wav", 48000, 25, false, "auto"},
      {{"--output=b.FLAC", "x.txt"}, Mode::Render, "x.txt", "b.FLAC", "flac", 48000, 25, false, "auto"},
      {{"-oc.ogg"}, Mode::Render, "-", "c.ogg", "ogg", 48000, 25, false, "auto"},
      {{"x.txt", "-o", "d/e.mid"}, Mode::Render, "x.txt", "d/e.mid", "midi", 48000, 25, false, "auto"},
      {{"-o", "e.midi"}, Mode::Render, "-", "e.midi", "midi", 48000, 25, false, "auto"},
      {{"-o", "e.flac", "--rate", "44100", "--volume=100"},
       Mode::Render,
       "-",
       "e.flac",
       "flac",
       44100,
       100,
       false,
       "auto"},
      {{"-o", "t.SVG"}, Mode::Render, "-", "t.SVG", "svg", 48000, 25, false, "auto"},
      {{"-o", "t.abc"}, Mode::Render, "-", "t.abc", "abc", 48000, 25, false, "auto"},
      {{"-o", "t.rtttl"}, Mode::Render, "-", "t.rtttl", "rtttl", 48000, 25, false, "auto"},
      {{"-o", "s.LY", "--meter=3/4"}, Mode::Render, "-", "s.LY", "ly", 48000, 25, false, "auto"},
      {{"-o", "s.musicxml"}, Mode::Render, "-", "s.musicxml", "musicxml", 48000, 25, false, "auto"},
      {{"-o", "easier.TXT", "--transpose=-3"}, Mode::Render, "-", "easier.TXT", "score", 48000, 25, false, "auto"},
      {{"--format=txt", "-o", "-"}, Mode::Render, "-", "-", "score", 48000, 25, false, "auto"},
      {{"-o", "-"}, Mode::Render, "-", "-", "wav", 48000, 25, false, "auto"},
      {{"-o", "-", "--format", "flac"}, Mode::Render, "-", "-", "flac", 48000, 25, false, "auto"},
      {{"--format=MIDI", "-o", "tune.wav"}, Mode::Render, "-", "tune.wav", "midi", 48000, 25, false, "auto"},
      {{"--rate=200000", "-o", "t.ogg"}, Mode::Render, "-", "t.ogg", "ogg", 200000, 25, false, "auto"},
      {{"--rate=384000", "-o", "t.flac"}, Mode::Render, "-", "t.flac", "flac", 384000, 25, false, "auto"},
      {{"--volume", "0", "--rate=8000"}, Mode::Play, "-", "", "", 8000, 0, false, "auto"},
      {{"--check", "t.txt"}, Mode::Check, "t.txt", "", "", 48000, 25, false, "auto"},
      {{"--che", "t.txt"}, Mode::Check, "t.txt", "", "", 48000, 25, false, "auto"},
      {{"--", "-q"}, Mode::Play, "-q", "", "", 48000, 25, false, "auto"},
      {{"-q", "--", "-"}, Mode::Play, "-", "", "", 48000, 25, true, "auto"},
      {{"--devices", "--rate=44100"}, Mode::Devices, "-", "", "", 44100, 25, false, "auto"},
      {{"--devices", "--volume=5", "-q"}, Mode::Devices, "-", "", "", 48000, 5, true, "auto"},
      {{"-o", "-", "--import"}, Mode::Import, "-", "-", "score", 48000, 25, false, "auto"},
  };
  for (const Case& c : cases) {
    // The rows have no names, so the argument list itself is what tells a failed row from the
    // others.
    SCOPED_TRACE(testing::PrintToString(c.args));
    CommandLine line = Parse(c.args);
    // Stops the whole test at the first list that is refused, because the values compared below
    // mean little after an error. Later rows are then not run.
    ASSERT_EQ(line.error, "");
    EXPECT_EQ(line.mode, c.mode);
    EXPECT_EQ(line.options.scorePath, c.scorePath);
    EXPECT_EQ(line.options.outputPath, c.outputPath);
    // The format pointer is null when nothing is written to a file, so it must be tested before
    // its name is read; the empty string then matches the rows that expect no format.
    EXPECT_EQ(line.options.outputFormat ? line.options.outputFormat->name : "", c.format);
    EXPECT_EQ(line.options.sampleRate, c.rate);
    EXPECT_EQ(line.options.volumePercent, c.volume);
    EXPECT_EQ(line.options.quiet, c.quiet);
    EXPECT_EQ(line.options.device, c.device);
  }
}

// Covers both ends of the count: 0, which stands for playing without end, and 4294967295, the
// largest 32-bit value. The next number, 4294967296, must be refused and not wrap to 0, which
// would turn a huge count into endless play; that row is in the table of wrong lists.
TEST(CommandLine, RepeatCountsPasses) {
  const std::pair<std::vector<std::string>, uint32_t> cases[] = {
      {{}, 1},
      {{"--repeat=3"}, 3},
      {{"--repeat", "0"}, 0},
      {{"--rep=2", "-o", "a.mid"}, 2},
      {{"--repeat=4294967295"}, 4294967295u},
  };
  for (const auto& [args, passes] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    CommandLine line = Parse(args);
    ASSERT_EQ(line.error, "");
    EXPECT_EQ(line.options.passes, passes);
  }
}

TEST(CommandLine, PlacesInTheTuneAreTimesOrPlacesInTheScore) {
  using Kind = TunePlace::Kind;
  // Kind::None marks a text that has to be refused; such rows also expect 0 ms, so a refused text
  // must not leave a half-read time behind.
  const struct {
    std::string text;
    Kind kind;
    uint64_t ms;
    ScorePosition position;
  } cases[] = {
      {"65.5", Kind::Time, 65500, {}},    {"1:05.5", Kind::Time, 65500, {}},
      {"0.", Kind::Time, 0, {}},          {"2:00:01.25", Kind::Time, 7201250, {}},
      {".125", Kind::None, 0, {}},        {"1:60.0", Kind::None, 0, {}},
      {"1.2345", Kind::None, 0, {}},      {"1:2:3:4.0", Kind::None, 0, {}},
      {"-1.0", Kind::None, 0, {}},        {"12", Kind::Position, 0, {12, 1}},
      {"3:8", Kind::Position, 0, {3, 8}}, {"1:05", Kind::Position, 0, {1, 5}},
      {"0", Kind::None, 0, {}},           {"3:0", Kind::None, 0, {}},
      {"3:", Kind::None, 0, {}},          {"", Kind::None, 0, {}},
      {"a", Kind::None, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Declared inside the loop so that a refused text is checked against a fresh object and not
    // against what the previous row stored.
    TunePlace place;
    // Ties the return value to the kind: true for a time or a position, false for a text that is
    // neither.
    EXPECT_EQ(ParseTunePlace(c.text, place), c.kind != Kind::None);
    EXPECT_EQ(place.kind, c.kind);
    EXPECT_EQ(place.ms, c.ms);
    // The position is compared only where the row describes one; for times and refused texts the
    // test does not look at it.
    if (c.kind == Kind::Position) {
      EXPECT_EQ(place.position, c.position);
    }
  }
  // The start is a position and the stop a time, which cannot be put in order from the arguments
  // alone, so the pair is accepted. The refusal "--stop must come after --start" is tested with
  // two places of the same kind.
  CommandLine line = Parse({"--start=2:5", "--stop=1:05.5", "--tempo=50", "--follow"});
  ASSERT_EQ(line.error, "");
  EXPECT_EQ(line.options.start.kind, Kind::Position);
  EXPECT_EQ(line.options.stop.ms, 65500u);
  EXPECT_EQ(line.options.tempoPercent, 50);
  EXPECT_TRUE(line.options.follow);
}

// Each option is paired with a format that takes it, since it would be refused otherwise: --name
// with an abc file, for example, is an error in a later table. The meter stays the text "6/8" and
// is not split into numbers here.
TEST(CommandLine, MeterAndNameAreKeptForTheExporters) {
  CommandLine line = Parse({"--meter=6/8", "-o", "t.abc"});
  ASSERT_EQ(line.error, "");
  EXPECT_EQ(line.options.meter, "6/8");
  line = Parse({"--name", "Lied", "-o", "t.rtttl"});
  ASSERT_EQ(line.error, "");
  EXPECT_EQ(line.options.name, "Lied");
}

// Help beats version even when it comes second, and a score path beside --version changes nothing.
TEST(CommandLine, HelpAndVersionWin) {
  EXPECT_EQ(Parse({"-h"}).mode, Mode::Help);
  EXPECT_EQ(Parse({"--version", "tune.txt"}).mode, Mode::Version);
  EXPECT_EQ(Parse({"-V", "--help"}).mode, Mode::Help);
}

TEST(CommandLine, WrongArgumentListsGiveTheReason) {
  // The whole message is compared, so a change of wording has to be made here too. Numeric limits
  // are tried just outside the range: 7999 and 384001 for the rate, 101 for the volume, 9 and 1001
  // for the tempo. An extension counts only in the last part of the path, so "dir.wav/tune" has
  // none. The rate limit of Ogg Vorbis follows the chosen format and not the file name, as the row
  // with t.wav and --format=ogg shows.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--rate=fast"}, "invalid rate 'fast': a whole number of Hz from 8000 to 384000"},
      {{"--rate", "7999"}, "invalid rate '7999': a whole number of Hz from 8000 to 384000"},
      {{"--rate", "384001"}, "invalid rate '384001': a whole number of Hz from 8000 to 384000"},
      {{"--rate", "-48000"}, "invalid rate '-48000': a whole number of Hz from 8000 to 384000"},
      {{"--rate", ""}, "invalid rate '': a whole number of Hz from 8000 to 384000"},
      {{"--volume", "101"}, "invalid volume '101': a whole number from 0 to 100"},
      {{"--volume", "50%"}, "invalid volume '50%': a whole number from 0 to 100"},
      {{"-d", "pulse"}, "unknown device 'pulse' (auto, none, speaker[:PATH], pipewire, alsa[:PCM])"},
      {{"-d", "alsa:"}, "unknown device 'alsa:' (auto, none, speaker[:PATH], pipewire, alsa[:PCM])"},
      {{"-o", "tune.mp3"},
       "cannot tell the format of 'tune.mp3': use .wav, .flac, .ogg, .mid, .midi, .svg, .abc, .rtttl, .ly, "
       ".musicxml or .txt"},
      {{"-o", "wav"},
       "cannot tell the format of 'wav': use .wav, .flac, .ogg, .mid, .midi, .svg, .abc, .rtttl, .ly, .musicxml or "
       ".txt"},
      {{"-o", "dir.wav/tune"},
       "cannot tell the format of 'dir.wav/tune': use .wav, .flac, .ogg, .mid, .midi, .svg, .abc, .rtttl, .ly, "
       ".musicxml or .txt"},
      {{"--meter", "3/5"}, "invalid meter '3/5': N/D with N from 1 to 64 and D one of 1 2 4 8 16 32 64"},
      {{"--meter=0/4"}, "invalid meter '0/4': N/D with N from 1 to 64 and D one of 1 2 4 8 16 32 64"},
      {{"--meter=65/4"}, "invalid meter '65/4': N/D with N from 1 to 64 and D one of 1 2 4 8 16 32 64"},
      {{"--meter=3"}, "invalid meter '3': N/D with N from 1 to 64 and D one of 1 2 4 8 16 32 64"},
      {{"--start=x"}, "invalid place 'x' for --start: a time with a decimal point (65.5, 1:05.5) or LINE[:COLUMN]"},
      {{"--stop=2:0"}, "invalid place '2:0' for --stop: a time with a decimal point (65.5, 1:05.5) or LINE[:COLUMN]"},
      {{"--start=2.0", "--stop=1.5"}, "--stop must come after --start"},
      {{"--start=3:4", "--stop=3:4"}, "--stop must come after --start"},
      {{"--tempo=9"}, "invalid tempo '9': a percentage from 10 to 1000"},
      {{"--tempo=1001"}, "invalid tempo '1001': a percentage from 10 to 1000"},
      {{"--repeat=twice"}, "invalid repeat count 'twice': a whole number of times, 0 for no end"},
      {{"--repeat=-1"}, "invalid repeat count '-1': a whole number of times, 0 for no end"},
      {{"--repeat=4294967296"}, "invalid repeat count '4294967296': a whole number of times, 0 for no end"},
      {{"--repeat=0", "-o", "a.wav"}, "--repeat=0 plays without end and cannot be rendered to a file"},
      {{"-o", "-", "--format", "mp3"},
       "unknown format 'mp3': one of .wav, .flac, .ogg, .mid, .midi, .svg, .abc, .rtttl, .ly, .musicxml or .txt "
       "without "
       "its dot"},
      {{"--rate", "200001", "-o", "t.ogg"}, "Ogg Vorbis cannot hold a rate of 200001 Hz: at most 200000"},
      {{"-o", "t.wav", "--format=ogg", "--rate=250000"}, "Ogg Vorbis cannot hold a rate of 250000 Hz: at most 200000"},
      {{"a.txt", "b.txt"}, "only one score FILE can be given, not also 'b.txt'"},
      {{"--tune=-1"}, "invalid tune '-1': the number of its X: line"},
      {{"--tune="}, "invalid tune '': the number of its X: line"},
  };
  for (const auto& [args, reason] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    // No mode is compared for a refused list; the reason is all that this table promises.
    EXPECT_EQ(Parse(args).error, reason);
  }
}

// Each option does something only in some modes (and an import option only for a reader that takes it, an
// export option only for a format that does): given with anything else, the pair is named and refused.
TEST(CommandLine, OptionsAreRefusedWhereTheyWouldDoNothing) {
  // Options are named by their long form even when given short (-d appears as --device), and the
  // order of the arguments does not change the sentence: --check and --devices give the same text
  // both ways round. Where the value is the cause it is shown too, as in --from=abc. Without
  // --from, t.txt and standard input count as scores, so import options are refused for them,
  // whereas x.mid with --import gets as far as the checks of that mode.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--import", "--repeat=2", "x.mid"}, "--repeat cannot be used with --import"},
      {{"--import", "-d", "none", "x.mid"}, "--device cannot be used with --import"},
      {{"--import", "--meter=3/4", "x.mid"}, "--meter cannot be used with --import"},
      {{"--import", "--rate=44100", "x.mid"}, "--rate cannot be used with --import"},
      {{"--import", "--volume=5", "x.mid"}, "--volume cannot be used with --import"},
      {{"--import", "--start=2", "x.mid"}, "--start cannot be used with --import"},
      {{"--import", "--tempo=50", "x.mid"}, "--tempo cannot be used with --import"},
      {{"--import", "--follow", "x.mid"}, "--follow cannot be used with --import"},
      {{"--import", "--format=abc", "-o", "-", "x.mid"},
       "--format=abc cannot be used with --import: it writes a score"},
      {{"--import", "--format=txt", "x.mid"}, "--format cannot be used without --output"},
      {{"--format=wav", "t.txt"}, "--format cannot be used without --output"},
      {{"--meter=3/4", "t.txt"}, "--meter cannot be used without --output"},
      {{"--name=Lied"}, "--name cannot be used without --output"},
      {{"--tune=2", "t.txt"}, "--tune cannot be used with 't.txt': it is read as a score, not imported"},
      {{"--quantize=1/16", "-o", "a.wav", "t.txt"},
       "--quantize cannot be used with 't.txt': it is read as a score, not imported"},
      {{"--check", "--track=2"}, "--track cannot be used with standard input: it is read as a score, not imported"},
      {{"--exact-timing", "t.txt"}, "--exact-timing cannot be used with 't.txt': it is read as a score, not imported"},
      {{"--from=abc", "--track=2", "x"}, "--track cannot be used with --from=abc"},
      {{"--from=abc", "--channel=2", "x"}, "--channel cannot be used with --from=abc"},
      {{"--from=abc", "--quantize=1/8", "x"}, "--quantize cannot be used with --from=abc"},
      {{"--tune=2", "--from=midi", "x"}, "--tune cannot be used with --from=midi"},
      {{"--from=midi", "--import", "--voice-name=B", "x"}, "--voice-name cannot be used with --from=midi"},
      {{"--from=rtttl", "--voice=top", "x"}, "--voice cannot be used with --from=rtttl"},
      {{"--meter=3/4", "-o", "a.wav"}, "--meter cannot be used with --output 'a.wav' (WAV)"},
      {{"--name=Lied", "-o", "a.flac"}, "--name cannot be used with --output 'a.flac' (FLAC)"},
      {{"--meter=3/4", "-o", "a.mid"}, "--meter cannot be used with --output 'a.mid' (MIDI)"},
      {{"--name=Lied", "-o", "a.abc"}, "--name cannot be used with --output 'a.abc' (ABC)"},
      {{"--rate=44100", "-o", "-", "--format=svg"}, "--rate cannot be used with --output '-' (SVG)"},
      {{"--volume=5", "-o", "a.ly"}, "--volume cannot be used with --output 'a.ly' (LilyPond)"},
      {{"-o", "a.wav", "-d", "none"}, "--device cannot be used with --output 'a.wav' (WAV)"},
      {{"--devices", "-o", "a.wav"}, "--output cannot be used with --devices"},
      {{"--devices", "--import"}, "--import cannot be used with --devices"},
      {{"-d", "none", "--devices"}, "--device cannot be used with --devices"},
      {{"--devices", "--check"}, "--check cannot be used with --devices"},
      {{"--check", "--devices"}, "--check cannot be used with --devices"},
      {{"--devices", "--from=midi"}, "--from cannot be used with --devices"},
      {{"--devices", "--stop=1.0"}, "--stop cannot be used with --devices"},
      {{"--devices", "t.txt"}, "--devices cannot be used with FILE 't.txt'"},
      {{"--check", "-o", "a.wav"}, "--output cannot be used with --check"},
      {{"--import", "--check", "x.mid"}, "--import cannot be used with --check"},
      {{"--check", "--repeat=2"}, "--repeat cannot be used with --check"},
      {{"--check", "--tempo=80"}, "--tempo cannot be used with --check"},
      {{"--check", "--follow"}, "--follow cannot be used with --check"},
      {{"--check", "-d", "none"}, "--device cannot be used with --check"},
      {{"--check", "--meter=3/4"}, "--meter cannot be used with --check"},
      {{"--volume=5", "--check"}, "--volume cannot be used with --check"},
  };
  for (const auto& [args, reason] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(Parse(args).error, reason);
  }
}

// The counterpart of the refused combinations. With only a file name to go by, --tune and
// --channel are accepted together for tunes.ABC, although --from=abc refuses --channel and
// --from=midi refuses --tune: the final decision has to wait for the reader that the content calls
// for.
TEST(CommandLine, OptionsThatDoSomethingTogetherAreTaken) {
  const struct {
    std::vector<std::string> args;
    Mode mode;
    uint8_t importSettings;  ///< the import options the reader found by the content must take
  } cases[] = {
      {{"--import", "--transpose=2", "-q", "--exact-timing", "--voice=bottom", "x.mid"},
       Mode::Import,
       kExactTimingSetting | kVoiceSetting},
      {{"--track=2", "--quantize=1/8", "-o", "a.wav", "x.mid"}, Mode::Render, kTrackSetting | kQuantizeSetting},
      {{"--from=abc", "--tune=3", "--voice-name=B", "--transpose=2", "--check"},
       Mode::Check,
       kTuneSetting | kVoiceNameSetting},
      {{"--tune=3", "--channel=2", "tunes.ABC"}, Mode::Play, kTuneSetting | kChannelSetting},
      {{"--rate=8000", "--volume=5", "--repeat=2", "--start=1.0", "--stop=2.0", "--tempo=50", "--transpose=-3",
        "--follow", "-o", "a.ogg"},
       Mode::Render,
       0},
      {{"--repeat=2", "--start=1.0", "--tempo=50", "--transpose=3", "--follow", "-o", "a.svg"}, Mode::Render, 0},
      {{"--meter=3/4", "-o", "a.musicxml"}, Mode::Render, 0},
      {{"--name=Lied", "--format=rtttl", "-o", "-"}, Mode::Render, 0},
      {{"-d", "none", "--repeat=0", "--follow", "--rate=8000", "t.txt"}, Mode::Play, 0},
      {{"--devices", "--rate=44100", "--volume=5", "-q"}, Mode::Devices, 0},
      {{"--import", "--format=txt", "-o", "-"}, Mode::Import, 0},
      {{"--help", "--devices", "-o", "a.wav", "--meter=3/4"}, Mode::Help, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    CommandLine line = Parse(c.args);
    ASSERT_EQ(line.error, "");
    EXPECT_EQ(line.mode, c.mode);
    // Compares the complete set of bits, so a bit too many fails as well as a missing one. Options
    // that are not tied to a reader leave no bit: the first row also gives --transpose and -q, yet
    // expects only the timing and voice bits.
    EXPECT_EQ(line.options.importSettingsGiven, c.importSettings);
  }
  // The number has more digits than a 64-bit integer can hold and must come back unchanged, which
  // works only as long as it is kept as text.
  EXPECT_EQ(Parse({"--tune=99999999999999999999999", "x.abc"}).options.import.tune, "99999999999999999999999");
}

// The C library words these itself; what counts is that each is refused and names what was wrong.
TEST(CommandLine, OptionsTheParserRefusesAreNamed) {
  // Besides unknown options, the rows cover a value given to an option that takes none, a missing
  // value, and abbreviations that fit several options: --v could begin --volume, --version or
  // --voice.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus"}, "--bogus"},     {{"--bogus=1"}, "--bogus"}, {{"-x"}, "x"}, {{"--v"}, "--v"},
      {{"--quiet=yes"}, "--quiet"}, {{"--rate"}, "--rate"},     {{"-o"}, "o"}, {{"-d"}, "d"},
      {{"--de", "none"}, "--de"},  // --dev is --device
  };
  for (const auto& [args, named] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    CommandLine line = Parse(args);
    EXPECT_NE(line.error, "");
    EXPECT_NE(line.error.find(named), std::string::npos);
    // Messages must be a single line, without a line break inside or at the end.
    EXPECT_EQ(line.error.find('\n'), std::string::npos);
  }
}

TEST(CommandLine, HelpNamesEveryOptionAndKey) {
  std::string help = HelpText();
  // The punctuation and blanks are part of the search. "-d," finds the short option in its list
  // entry, and the blanks around E, S and L keep those letters from being found inside ordinary
  // words.
  for (const char* word : {"--device", "--output",  "--format", "--quiet", "--rate",    "--volume", "--meter", "--name",
                           "--check",  "--devices", "--repeat", "--help",  "--version", "-d,",      "-o,",     "-q,",
                           "-h,",      "-V,",       "Ctrl-C",   "  E ",    "  S ",      "  L "}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

// The help, --format, the extensions of -o and the messages all come from the one list of formats.
TEST(OutputFormats, EachIsFoundByItsNameAndExtensionsAndToldInTheHelp) {
  const std::string help = HelpText();
  const std::string listed = RenderedExtensions();
  // These sets collect what has been seen so far, across all formats; insert reports false for a
  // duplicate, which would make a lookup by name or extension ambiguous.
  std::set<std::string_view> names;
  std::set<std::string_view> extensions;
  // Has to be a reference: the lookups below are compared by address, so they must return this
  // very entry of the list and not an equal copy.
  for (const OutputFormat& format : OutputFormats()) {
    SCOPED_TRACE(std::string(format.name));
    EXPECT_TRUE(names.insert(format.name).second) << "a second format of this name";
    EXPECT_EQ(OutputFormatNamed(format.name), &format);
    // Checks both directions at once: a sound format must have its sound entry, and any other kind
    // must not. The next line does the same for exporters.
    EXPECT_EQ(format.kind == OutputKind::Sound, format.sound != nullptr);
    EXPECT_EQ(format.kind == OutputKind::Export, format.exporter != nullptr);
    // Without this check a format with no extensions would pass the loop below without a single
    // comparison.
    ASSERT_FALSE(format.extensions->empty());
    for (std::string_view extension : *format.extensions) {
      EXPECT_TRUE(extensions.insert(extension).second) << "a second format for ." << extension;
      std::string upper(extension);
      // The cast to unsigned char is needed because toupper is undefined for negative values other
      // than EOF, which a plain char may hold.
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // The directory has a dot of its own, so the lookup must use the one in the file name:
      // "dir.x/tune.WAV" has to give the wav entry.
      EXPECT_EQ(OutputFormatForPath("dir.x/tune." + upper), &format) << extension;
      EXPECT_EQ(OutputFormatNamed(upper), &format) << extension;
      std::string dotted = "." + std::string(extension);
      // The blank after the extension keeps a longer one from standing in for a shorter one, as
      // .midi would for .mid.
      EXPECT_NE(help.find(dotted + " "), std::string::npos) << extension;
      EXPECT_NE(listed.find(dotted), std::string::npos) << extension;
    }
  }
  EXPECT_EQ(OutputFormatForPath("tune"), nullptr);
  EXPECT_EQ(OutputFormatForPath("tune.wav/x"), nullptr);
  EXPECT_EQ(OutputFormatNamed("mp3"), nullptr);
}

}  // namespace
}  // namespace spieluhr
