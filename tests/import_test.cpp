#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/check.h"
#include "import/import_error.h"
#include "import/midi_import.h"
#include "import/tune_to_score.h"
#include "tests/score_runner.h"
#include "tests/smf_builder.h"
#include "tests/tied_notes.h"

namespace spieluhr {
namespace {

using testing::Smf;
using testing::SmfTrack;

struct Onset {
  double ms;
  int key;
};

struct Written {
  std::string score;
  std::vector<ImportWarning> warnings;
  std::vector<RecordedTone> tones;
  uint64_t lengthMs = 0;  ///< of the tune, without the closing pause
};

// Writes the tune, requires --check to find no fault in it, and plays it on the recording device.
Written WriteAndPlay(const ImportedTune& tune, Timing rule = Timing::Readable) {
  Written written;
  written.warnings = tune.warnings;
  written.score = WriteScore(tune, written.warnings, nullptr, rule);
  int fd = testing::MemoryFile(written.score);
  static PlayerState checkState;
  CheckReport report = CheckScore(checkState, fd);
  close(fd);
  if (report.fault) ADD_FAILURE() << FormatFault("score", *report.fault) << "\n" << written.score;
  testing::ScoreRun run = testing::RunScore(written.score);
  written.tones = run.device.tones;
  written.lengthMs = run.device.nowMs - 50;
  return written;
}

bool HasWarning(const Written& written, const std::string& part) {
  for (const ImportWarning& w : written.warnings) {
    if (w.text.find(part) != std::string::npos) return true;
  }
  return false;
}

std::string Warnings(const Written& written) {
  std::string all;
  for (const ImportWarning& w : written.warnings) all += w.text + "\n";
  return all;
}

// Within the notation's Pythagorean tuning and whole-Hz table of the equal-tempered key.
void ExpectKey(uint16_t hz, int key) {
  double expected = 440.0 * std::pow(2.0, (key - 69) / 12.0);
  EXPECT_NEAR(hz / expected, 1.0, 0.02) << hz << " Hz for key " << key;
}

// Readable timing: within 6 ms once one tempo scale within 1 % is allowed for the whole tune;
// exact timing: within 5 ms as they stand.
void ExpectOnsets(const Written& written, const std::vector<Onset>& onsets, Timing rule = Timing::Readable) {
  std::vector<double> onsetsMs;
  std::vector<testing::SourceNote> source;
  for (const Onset& onset : onsets) {
    onsetsMs.push_back(onset.ms);
    source.push_back({onset.ms, onset.key});
  }
  std::vector<RecordedTone> notes = testing::TiedNotes(written.tones, source);
  ASSERT_EQ(notes.size(), onsets.size()) << written.score;
  double scale = 1;
  if (rule == Timing::Readable) {
    scale = testing::OnsetScale(notes, onsetsMs);
    EXPECT_NEAR(scale, 1.0, 0.01) << written.score;
  }
  for (std::size_t i = 0; i < onsets.size(); ++i) {
    SCOPED_TRACE("note " + std::to_string(i));
    EXPECT_NEAR(static_cast<double>(notes[i].startMs), onsets[i].ms * scale, rule == Timing::Readable ? 6.0 : 5.0)
        << written.score;
    ExpectKey(notes[i].hz, onsets[i].key);
  }
}

ImportedTune Tune(uint32_t ticksPerQuarter, std::vector<TempoChange> tempos) {
  ImportedTune tune;
  tune.ticksPerQuarter = ticksPerQuarter;
  tune.tempos = std::move(tempos);
  return tune;
}

void Add(ImportedTune& tune, uint64_t start, uint64_t length, int key) {
  tune.notes.push_back(ImportedNote{start, length, key, {}, {}});
  tune.endTick = start + length;
}

// The source's onsets in ms, worked out here from one tempo per case.
struct TimingCase {
  const char* name;
  uint32_t ticksPerQuarter;
  uint32_t microsecondsPerQuarter;
  std::vector<uint64_t> lengths;  ///< ticks, repeated `times`
  int times;
};

TEST(ScoreWriter, ExactTimingPutsEveryOnsetWithinFiveMillisecondsAndNoDrift) {
  const TimingCase cases[] = {
      {"32nds at 120 bpm", 480, 500000, {60}, 200},
      {"quarters at 130 bpm", 480, 461538, {480}, 200},
      {"triplet eighths", 480, 500000, {160}, 150},
      {"dotted rhythm at 97 bpm", 96, 618556, {72, 24}, 100},
      {"mixed values on a coarse grid", 24, 433333, {6, 18, 24, 12, 36, 3, 3, 96}, 40},
      {"lengths no note value has", 1000, 517000, {333, 77, 1291}, 60},
  };
  for (const TimingCase& c : cases) {
    SCOPED_TRACE(c.name);
    ImportedTune tune = Tune(c.ticksPerQuarter, {{0, c.microsecondsPerQuarter}});
    std::vector<Onset> onsets;
    uint64_t tick = 0;
    double msPerTick = c.microsecondsPerQuarter / 1000.0 / c.ticksPerQuarter;
    for (int i = 0; i < c.times; ++i) {
      for (uint64_t length : c.lengths) {
        int key = 60 + static_cast<int>(onsets.size() % 12);
        Add(tune, tick, length, key);
        onsets.push_back({static_cast<double>(tick) * msPerTick, key});
        tick += length;
      }
    }
    Written written = WriteAndPlay(tune, Timing::ExactMs);
    ExpectOnsets(written, onsets, Timing::ExactMs);
    EXPECT_NEAR(static_cast<double>(written.lengthMs), static_cast<double>(tick) * msPerTick, 5.0);
  }
}

TEST(ScoreWriter, ExactTimingMeetsASourceOnWholeMillisecondsExactly) {
  // 1 tick = 1 ms: every wait must be the source's own.
  ImportedTune tune = Tune(1000, {{0, 1000000}});
  std::vector<uint64_t> lengths = {550, 275, 825, 137, 1100, 1, 2200, 333};
  uint64_t tick = 0;
  for (uint64_t length : lengths) {
    Add(tune, tick, length, 62);
    tick += length + 10;  // and a rest of 10 ms after each
  }
  Written written = WriteAndPlay(tune, Timing::ExactMs);
  ASSERT_EQ(written.tones.size(), lengths.size());
  tick = 0;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    EXPECT_EQ(written.tones[i].startMs, tick);
    EXPECT_EQ(written.tones[i].lengthMs, lengths[i]);
    tick += lengths[i] + 10;
  }
}

TEST(ScoreWriter, ExactTimingFollowsEveryTempoChange) {
  // An accelerando: every beat a little faster; one note lasts across a change.
  ImportedTune tune = Tune(480, {});
  std::vector<Onset> onsets;
  double ms = 0;
  for (int beat = 0; beat < 32; ++beat) {
    uint32_t tempo = 600000 - static_cast<uint32_t>(beat) * 7919;
    tune.tempos.push_back({static_cast<uint64_t>(beat) * 480, tempo});
    if (beat % 8 != 7) {
      Add(tune, static_cast<uint64_t>(beat) * 480, beat % 8 == 6 ? 960 : 480, 67);
      onsets.push_back({ms, 67});
    }
    ms += tempo / 1000.0;
  }
  Written written = WriteAndPlay(tune, Timing::ExactMs);
  ExpectOnsets(written, onsets, Timing::ExactMs);
  EXPECT_NEAR(static_cast<double>(written.lengthMs), ms, 5.0);
  EXPECT_NE(written.score.find("%D2400"), std::string::npos) << written.score;
}

TEST(ScoreWriter, NotesSpeltAsTheKeyReadsThem) {
  struct Case {
    const char* name;
    int8_t fifths;
    bool minor;
    int key;
    const char* keyCommands;  ///< the line after the tempo
    const char* note;
  };
  const Case cases[] = {
      {"f sharp in D major", 2, false, 66, "%#f %#c", "f4"},
      {"f natural in D major", 2, false, 65, "%#f %#c", "f:4"},
      {"g flat in D flat major", -5, false, 66, "%Bh %Be %Ba %Bd %Bg", "g4"},
      {"b flat in C major", 0, false, 70, "", "b4"},
      {"c sharp in C major", 0, false, 61, "", "cis4"},
      {"leading note of A minor", 0, true, 68, "", "gis4"},
      {"leading note of D minor", -1, true, 61, "%Bh", "cis4"},
      {"e flat in B flat major", -2, false, 63, "%Bh %Be", "e4"},
      {"a flat in C minor", -3, true, 68, "%Bh %Be %Ba", "a4"},
      {"b natural in F major", -1, false, 71, "%Bh", "h:4"},
      {"e sharp in C sharp major", 7, false, 65, "%#f %#c %#g %#d %#a %#e %#h", "e4"},
      {"b sharp in C sharp major", 7, false, 72, "%#f %#c %#g %#d %#a %#e %#h", "h4"},
      {"c flat in G flat major", -6, false, 59, "%Bh %Be %Ba %Bd %Bg %Bc", "c4"},
      {"two octaves up", 0, false, 84, "", "c''4"},
      {"an octave and a half down", 0, false, 43, "", "g,,4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportedTune tune = Tune(480, {});
    tune.keys.push_back({0, c.fifths, c.minor});
    Add(tune, 0, 480, c.key);
    Written written = WriteAndPlay(tune);
    std::string expected =
        std::string("%D2000\r\n") + (*c.keyCommands ? std::string(c.keyCommands) + "\r\n" : "") + c.note + "\r\n%E\r\n";
    EXPECT_EQ(written.score, expected);
    ASSERT_EQ(written.tones.size(), 1u);
    ExpectKey(written.tones[0].hz, c.key);
  }
}

TEST(ScoreWriter, AChangeOfKeyAddsMarksAndWritesNaturalsForTheOldOnes) {
  ImportedTune tune = Tune(480, {});
  tune.keys = {{0, 1, false}, {960, -1, false}};
  Add(tune, 0, 480, 66);     // f sharp in G major
  Add(tune, 480, 480, 71);   // b
  Add(tune, 960, 480, 65);   // f in F major: the sharp mark stays, so "f:"
  Add(tune, 1440, 480, 70);  // b flat under the new mark
  Written written = WriteAndPlay(tune);
  EXPECT_NE(written.score.find("%#f\r\nf4 h4 %Bh f:4 h4\r\n"), std::string::npos) << written.score;
}

TEST(ScoreWriter, LayoutTextsOnceAtTheTopLyricsInPlaceAndWarnings) {
  ImportedTune tune = Tune(480, {});
  tune.title = "Ein Lied";
  tune.composer = "Bach";  // E, B and the other command letters must not begin a text line
  tune.origin = "Imported from lied.mid, track 2, channel 1";
  tune.meters = {{0, 3, 4}};
  // Texts head the score, each once; a lyric stays where it is sung.
  tune.texts = {{0, "Erste Strophe"}, {1440, "la la la", true}, {2880, "Hallo\x1a Welt"}, {4320, "Erste Strophe"}};
  for (int i = 0; i < 12; ++i) Add(tune, static_cast<uint64_t>(i) * 480, 480, 64);
  Add(tune, 12 * 480, 480, 5);  // below what the marks reach
  Written written = WriteAndPlay(tune);
  EXPECT_EQ(written.score,
            "% - Ein Lied\r\n% - Bach\r\n% Imported from lied.mid, track 2, channel 1\r\n% - Erste Strophe\r\n"
            "% - Hallo  Welt\r\n%D2000\r\ne4 e4 e4\r\n% la la la\r\ne4 e4 e4  e4 e4 e4  e4 e4 e4  f,,,,4\r\n%E\r\n");
  EXPECT_TRUE(HasWarning(written, "1 note below what the octave marks reach")) << Warnings(written);
  EXPECT_EQ(written.tones.size(), 13u);
}

TEST(ScoreWriter, ANoteLongerThanAnyTempoHoldsIsRepeated) {
  ImportedTune tune = Tune(480, {});
  Add(tune, 0, 480 * 4 * 20, 60);  // 40 s
  Add(tune, 480 * 4 * 20, 480, 62);
  Written exact = WriteAndPlay(tune, Timing::ExactMs);
  EXPECT_TRUE(HasWarning(exact, "longer than 32 seconds")) << Warnings(exact);
  ASSERT_EQ(exact.tones.size(), 3u);
  EXPECT_EQ(exact.tones[2].startMs, 40000u);
  // Readable: tied whole notes.
  Written readable = WriteAndPlay(tune);
  ExpectOnsets(readable, {{0, 60}, {40000, 62}});
  EXPECT_NE(readable.score.find("c1 c1 c1"), std::string::npos) << readable.score;
}

TEST(ScoreWriter, OneTempoPerTempoOfTheSourceAndTiedPiecesForLengthsNoValueHolds) {
  struct Case {
    const char* name;
    uint32_t microsecondsPerQuarter;
    std::vector<int64_t> lengths;  ///< ticks; a note each, or a rest where the length is negative
    const char* score;             ///< the score's tempo and notes, or its notes alone
    uint32_t ticksPerQuarter = 480;
  };
  const Case cases[] = {
      {"Q:1/4=142 with eighths and sixteenths", 422535, {240, 120, 120, 240}, "%D1696\r\nc8 c16 c16 c8"},
      {"130 bpm quarters", 461538, {480, 480}, "%D1848\r\nc4 c4"},
      {"five eighths tied", 500000, {1200, 480}, "%D2000\r\nc2 c8 c4"},
      {"seven sixteenths and a double dot", 500000, {840, 840}, "%D2000\r\nc4. c16 c4. c16"},
      {"triplet eighths at 100 bpm", 600000, {160, 160, 160, 480}, "%D2400\r\nc12 c12 c12 c4"},
      {"quintuplet sixteenths", 500000, {96, 96, 96, 96, 96, 480}, "%D2000\r\nc20 c20 c20 c20 c20 c4"},
      {"septuplet eighths", 500000, {480, 480, 480, 480, 480, 480, 480}, "%D2002\r\nc14 c14 c14 c14 c14 c14 c14", 1680},
      {"a rest of a triplet sixteenth and a thirty-second", 500000, {480, -140, 480}, "c4 p24 p32 c4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportedTune tune = Tune(c.ticksPerQuarter, {{0, c.microsecondsPerQuarter}});
    uint64_t tick = 0;
    for (int64_t length : c.lengths) {
      if (length > 0) Add(tune, tick, static_cast<uint64_t>(length), 60);
      tick += static_cast<uint64_t>(std::abs(length));
    }
    Written written = WriteAndPlay(tune);
    std::string score = written.score;
    if (std::string_view(c.score).substr(0, 2) != "%D") score.erase(0, score.find("\r\n") + 2);
    EXPECT_EQ(score, std::string(c.score) + "\r\n%E\r\n");
  }
}

// The values of a tune's tempos are chosen together: a tempo that comes back is written as it was, and
// of the values at which the notes are whole ms, those whose scales over the source's lie closest.
TEST(ScoreWriter, TheTemposOfATuneAreChosenTogether) {
  struct Segment {
    uint32_t microsecondsPerQuarter;
    uint64_t noteTicks;  ///< four quarters of notes this long each
  };
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    std::vector<int> tempos;  ///< the tempo commands in order
  };
  const Case cases[] = {
      // Alone, quarters at 1621.6 ms would take 1620 and the sixteenths 1616; 1496 then holds
      // 1500 ms nearest that scale (0.9973 against 0.9965).
      {"1621.6 ms in quarters, 1500 ms, 1621.6 ms in sixteenths",
       {{405405, 480}, {375000, 480}, {405405, 120}},
       {1616, 1496, 1616}},
      // Alone, 2000 and 1504; at 1984 and 1488 both play at 0.992 of the source.
      {"2000 ms and 1500 ms in sixteenths", {{500000, 120}, {375000, 120}}, {1984, 1488}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportedTune tune = Tune(480, {});
    uint64_t tick = 0;
    for (const Segment& segment : c.segments) {
      tune.tempos.push_back({tick, segment.microsecondsPerQuarter});
      for (uint64_t end = tick + 4 * 480; tick < end; tick += segment.noteTicks) Add(tune, tick, segment.noteTicks, 60);
    }
    std::string score = WriteAndPlay(tune).score;
    std::vector<int> tempos;
    for (std::size_t at = score.find("%D"); at != std::string::npos; at = score.find("%D", at + 2))
      tempos.push_back(std::atoi(score.c_str() + at + 2));
    EXPECT_EQ(tempos, c.tempos) << score;
  }
}

// Pieces that are not whole ms at the tempo chosen (a 768th at %D3456 is 4.5 ms) play rounded down; over a
// tune that must not add up: every onset stays where the source has it, also where plain values follow
// and no one tempo scale could make up for what the rounding lost before.
TEST(ScoreWriter, PiecesOfFractionalMillisecondsDoNotDriftOverATune) {
  struct Case {
    const char* name;
    uint32_t ticksPerQuarter;
    uint32_t microsecondsPerQuarter;
    int notes;
    uint64_t (*lengthOf)(int note);  ///< ticks of the note'th note
    uint64_t plainLength;            ///< ticks of as many notes again after them
  };
  const Case cases[] = {
      {"a quarter and a 768th at 3456 ms the whole note", 192, 864000, 200, [](int) -> uint64_t { return 193; }, 192},
      {"eighths a few ticks off the grid, as a random timing plays them", 480, 500000, 400,
       [](int note) -> uint64_t { return 240 + static_cast<uint64_t>(note * 7919 % 13) - 6; }, 240},
      {"sixteenths and dotted eighths off the grid at 97 bpm", 96, 618556, 400,
       [](int note) -> uint64_t { return (note % 2 == 0 ? 25 : 71) + static_cast<uint64_t>(note % 3); }, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportedTune tune = Tune(c.ticksPerQuarter, {{0, c.microsecondsPerQuarter}});
    tune.fiveAndSevenTuplets = false;  // as a MIDI file is written
    std::vector<Onset> onsets;
    uint64_t tick = 0;
    double msPerTick = c.microsecondsPerQuarter / 1000.0 / c.ticksPerQuarter;
    for (int note = 0; note < 2 * c.notes; ++note) {
      int key = 60 + note % 12;
      uint64_t length = note < c.notes ? c.lengthOf(note) : c.plainLength;
      Add(tune, tick, length, key);
      onsets.push_back({static_cast<double>(tick) * msPerTick, key});
      tick += length;
    }
    ExpectOnsets(WriteAndPlay(tune), onsets);
  }
}

TEST(ScoreWriter, ANoteAcrossTheDayCutOffKeepsItsFirstDay) {
  ImportedTune tune = Tune(1000, {{0, 1000000}});  // a tick is a millisecond
  constexpr uint64_t kDayMs = 24ull * 3600 * 1000;
  Add(tune, 0, 1000, 60);
  Add(tune, 1000, kDayMs, 62);  // ends a second after the cut-off
  Written written = WriteAndPlay(tune);
  EXPECT_TRUE(HasWarning(written, "cut off after 24 hours")) << Warnings(written);
  ASSERT_GE(written.tones.size(), 2u);
  uint64_t held = 0;
  for (std::size_t i = 1; i < written.tones.size(); ++i) {
    ExpectKey(written.tones[i].hz, 62);
    held += written.tones[i].lengthMs;
  }
  EXPECT_NEAR(static_cast<double>(held), static_cast<double>(kDayMs - 1000), 5.0);
}

// --- MIDI files ---

ImportedTune ImportBytes(const std::string& file, ImportOptions options = {}) {
  options.sourceName = "case.mid";
  return ImportMidi(file, options);
}

struct MidiCase {
  const char* name;
  std::string file;
  ImportOptions options;
  std::vector<Onset> onsets;
  const char* warning;  ///< a part of a warning the case must give, or empty
};

std::vector<MidiCase> MidiCases() {
  std::vector<MidiCase> cases;
  auto chord = [](uint32_t roll) {
    return SmfTrack()
        .Event(0, {0x90, 60, 90})
        .Event(roll, {0x90, 64, 90})
        .Event(roll, {0x90, 67, 90})
        .Event(480 - 2 * roll, {0x80, 60, 0})
        .Event(0, {0x80, 64, 0})
        .Event(0, {0x80, 67, 0})
        .Note(0, 480, 62)
        .End();
  };
  cases.push_back({"a chord keeps its top note", Smf(0, 480, {chord(0)}), {}, {{0, 67}, {500, 62}}, "1 chord"});
  ImportOptions bottom;
  bottom.voice = ChordVoice::Bottom;
  cases.push_back({"a chord with --voice=bottom", Smf(0, 480, {chord(0)}), bottom, {{0, 60}, {500, 62}}, "bottom"});
  ImportOptions last;
  last.voice = ChordVoice::Last;
  cases.push_back({"a rolled chord with --voice=last", Smf(0, 480, {chord(15)}), last, {{0, 67}, {500, 62}}, ""});
  cases.push_back({"a rolled chord is one chord", Smf(0, 480, {chord(15)}), {}, {{0, 67}, {500, 62}}, ""});
  cases.push_back(
      {"note-on with velocity 0 ends a note",
       Smf(0, 480, {SmfTrack().Event(0, {0x90, 60, 80}).Event(240, {0x90, 60, 0}).Note(240, 240, 64).End()}),
       {},
       {{0, 60}, {500, 64}},
       ""});
  cases.push_back({"overlapping legato: each note until the next begins",
                   Smf(0, 480,
                       {SmfTrack()
                            .Event(0, {0x90, 60, 80})
                            .Event(470, {0x90, 62, 80})
                            .Event(30, {0x80, 60, 0})
                            .Event(430, {0x90, 59, 80})
                            .Event(40, {0x80, 62, 0})
                            .Event(440, {0x80, 59, 0})
                            .End()}),
                   {},
                   {{0, 60}, {489.6, 62}, {968.75, 59}},
                   ""});
  cases.push_back(
      {"a tempo change in the middle of a note",
       Smf(1, 480, {SmfTrack().Tempo(480, 250000).End(), SmfTrack().Note(0, 960, 60).Note(0, 480, 62).End()}),
       {},
       {{0, 60}, {750, 62}},
       ""});
  cases.push_back({"a pickup bar in 3/4",
                   Smf(0, 480,
                       {SmfTrack()
                            .Meta(0, 0x58, std::string("\x03\x02\x18\x08", 4))
                            .Note(960, 480, 67)
                            .Note(0, 480, 72)
                            .Note(0, 480, 72)
                            .Note(0, 480, 71)
                            .End()}),
                   {},
                   {{0, 67}, {500, 72}, {1000, 72}, {1500, 71}},
                   ""});
  cases.push_back({"format 0 with every channel in one track: the melody, not the bass or drums",
                   Smf(0, 480,
                       {SmfTrack()
                            .Event(0, {0x90, 36, 80})
                            .Event(0, {0x99, 35, 100})
                            .Event(0, {0x91, 76, 80})
                            .Event(240, {0x81, 76, 0})
                            .Event(0, {0x91, 74, 80})
                            .Event(0, {0x89, 35, 0})
                            .Event(0, {0x99, 38, 100})
                            .Event(240, {0x81, 74, 0})
                            .Event(0, {0x91, 72, 80})
                            .Event(0, {0x89, 38, 0})
                            .Event(240, {0x81, 72, 0})
                            .Event(0, {0x80, 36, 0})
                            .End()}),
                   {},
                   {{0, 76}, {250, 74}, {500, 72}},
                   "track 1, channel 2"});
  ImportOptions drums;
  drums.channel = 10;
  cases.push_back({"--channel=10 takes the drums",
                   Smf(0, 480, {SmfTrack().Note(0, 240, 60).Event(0, {0x99, 38, 100}).Event(120, {0x89, 38, 0}).End()}),
                   drums,
                   {{250, 38}},
                   ""});
  cases.push_back({"drums on channel 10 are never the melody",
                   Smf(1, 96,
                       {SmfTrack().Note(0, 96, 60).Note(0, 96, 62).End(), SmfTrack()
                                                                              .Note(0, 24, 38, 10)
                                                                              .Note(0, 24, 38, 10)
                                                                              .Note(0, 24, 38, 10)
                                                                              .Note(0, 24, 42, 10)
                                                                              .Note(0, 24, 42, 10)
                                                                              .End()}),
                   {},
                   {{0, 60}, {500, 62}},
                   "drums left out"});
  cases.push_back({"a note held over many bars",
                   Smf(0, 480, {SmfTrack().Note(0, 480 * 4 * 12, 55).Note(0, 480, 57).End()}),
                   {},
                   {{0, 55}, {24000, 57}},
                   ""});
  cases.push_back({"running status across meta events",
                   Smf(0, 480,
                       {SmfTrack()
                            .Event(0, {0x90, 60, 80})
                            .Meta(240, 0x01, "text between")
                            .Event(240, {60, 0})
                            .Event(0, {62, 80})
                            .Meta(0, 0x05, "la")
                            .Event(480, {62, 0})
                            .End()}),
                   {},
                   {{0, 60}, {500, 62}},
                   ""});
  ImportOptions secondTrack;
  secondTrack.track = 2;
  cases.push_back(
      {"--track chooses the track",
       Smf(1, 480,
           {SmfTrack().Note(0, 480, 72).Note(0, 480, 74).Note(0, 480, 76).End(), SmfTrack().Note(0, 480, 48).End()}),
       secondTrack,
       {{0, 48}},
       ""});
  ImportOptions sixteenth;
  sixteenth.quantize = 16;
  cases.push_back({"--quantize=1/16 snaps a live recording",
                   Smf(0, 480, {SmfTrack().Note(7, 110, 60).Note(13, 131, 62).Note(2, 95, 64).Note(19, 115, 65).End()}),
                   sixteenth,
                   {{0, 60}, {125, 62}, {250, 64}, {375, 65}},
                   ""});
  cases.push_back({"SMPTE time: 25 frames of 40 ticks a second",
                   Smf(0, static_cast<uint16_t>(0xE728), {SmfTrack().Note(1000, 500, 69).Note(0, 250, 71).End()}),
                   {},
                   {{0, 69}, {500, 71}},
                   "SMPTE"});
  cases.push_back({"pitch bends are left out and told",
                   Smf(0, 480, {SmfTrack().Event(0, {0xE0, 0, 0x50}).Note(0, 480, 60).End()}),
                   {},
                   {{0, 60}},
                   "pitch bend"});
  // A chromatic run at 60 bpm, each note ending where the next begins: nothing in it sounds together.
  auto run = [](uint32_t length) {
    SmfTrack track;
    track.Tempo(0, 1000000);
    for (uint8_t key = 60; key < 76; ++key) track.Note(0, length, key);
    return Smf(0, 480, {track.Note(0, 480, 76).End()});
  };
  auto runOnsets = [](double ms) {
    std::vector<Onset> onsets;
    for (int i = 0; i <= 16; ++i) onsets.push_back({i * ms, 60 + i});
    return onsets;
  };
  cases.push_back({"a run of 64th notes is no chord", run(30), {}, runOnsets(62.5), ""});
  cases.push_back({"a run of 128th notes keeps every note and the last", run(15), {}, runOnsets(31.25), ""});
  cases.push_back({"a run of 128th notes with --voice=bottom", run(15), bottom, runOnsets(31.25), ""});
  // The note-off of each C comes at the same tick as the C struck again after it.
  SmfTrack restruck;
  restruck.Event(0, {0x90, 60, 80});
  for (int i = 0; i < 3; ++i) restruck.Event(480, {0x90, 60, 80}).Event(0, {0x80, 60, 0});
  restruck.Event(480, {0x80, 60, 0}).Note(0, 480, 62);
  cases.push_back({"a key struck again before its note-off at the same tick",
                   Smf(0, 480, {restruck.End()}),
                   {},
                   {{0, 60}, {500, 60}, {1000, 60}, {1500, 60}, {2000, 62}},
                   ""});
  return cases;
}

TEST(MidiImport, CaseTable) {
  for (const MidiCase& c : MidiCases()) {
    SCOPED_TRACE(c.name);
    ImportedTune tune;
    try {
      tune = ImportBytes(c.file, c.options);
    } catch (const ImportError& error) {
      ADD_FAILURE() << error.what();
      continue;
    }
    Written written = WriteAndPlay(tune);
    ExpectOnsets(written, c.onsets);
    if (*c.warning != '\0') {
      EXPECT_TRUE(HasWarning(written, c.warning)) << Warnings(written);
    }
  }
}

// The notes a musician would write for what a player left: rests no value shorter than a 64th writes
// belong to the note before, and the silence before the file's first note is no rest.
TEST(MidiImport, RestsAreWhatValuesOfA64thAndLongerWrite) {
  struct Case {
    const char* name;
    std::string file;
    int track;  ///< 0: the melody the importer finds
    const char* notes;
  };
  const Case cases[] = {
      {"a rest ten ticks longer than a quarter leaves them to the note before",
       Smf(0, 480, {SmfTrack().Note(0, 400, 60).Note(570, 480, 62).End()}), 0, "c4 c192 p4 d4"},
      {"a rest of a triplet eighth stays one", Smf(0, 480, {SmfTrack().Note(0, 480, 60).Note(160, 480, 62).End()}), 0,
       "c4 p12 d4"},
      {"a tempo change inside a rest comes where both parts are rests values write",
       Smf(0, 480, {SmfTrack().Note(0, 480, 60).Tempo(220, 250000).Note(260, 480, 62).End()}), 0, "c4 p8 %D1000 p8 d4"},
      {"the silence before the file's first note is no rest", Smf(0, 480, {SmfTrack().Note(960, 480, 60).End()}), 0,
       "c4"},
      {"a rest after a note whose length no value holds takes none of its left-over tick",
       Smf(0, 384, {SmfTrack().Note(3065, 81, 50).Note(286, 96, 50).End()}), 0, "d,32. d,48 p8 p32. d,16"},
      {"a voice that enters after the others keeps its rest, as values write it",
       Smf(1, 480, {SmfTrack().Note(0, 1920, 48).End(), SmfTrack().Note(490, 480, 60).End()}), 2, "p4 c4"},
      {"a lead-in is measured on the grid the notes are put on: abc2midi starts every voice a tick late",
       Smf(1, 480, {SmfTrack().Note(1, 1919, 48).End(), SmfTrack().Note(121, 480, 60).End()}), 2, "p16 c4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportOptions options;
    options.track = c.track;
    std::vector<ImportWarning> warnings;
    std::string score = WriteScore(ImportBytes(c.file, options), warnings);
    std::size_t tempo = score.find("\r\n%D");
    ASSERT_NE(tempo, std::string::npos) << score;
    std::size_t notes = score.find("\r\n", tempo + 2) + 2;
    EXPECT_EQ(score.substr(notes), std::string(c.notes) + "\r\n%E\r\n") << score;
  }
}

// The melody a musician would take: a track named for it, else the line played one note at a time
// through the tune with the most onsets; a chord track, an accompaniment by name and a fragment come last.
TEST(MidiImport, TheMelodyIsTheVoiceAMusicianWouldTake) {
  // A line of quarter notes around the a above middle c, each ending where the next begins.
  auto line = [](const std::string& name, int notes, uint8_t low = 69) {
    SmfTrack track;
    track.Meta(0, 0x03, name);
    for (int i = 0; i < notes; ++i) track.Note(0, 480, static_cast<uint8_t>(low + i % 5));
    return track.End();
  };
  // Chords of three notes strummed 50 ticks apart (more than the chord window), a bar each.
  auto strummed = [](const std::string& name, int chords) {
    SmfTrack track;
    track.Meta(0, 0x03, name);
    for (int i = 0; i < chords; ++i) {
      track.Event(0, {0x90, 60, 90}).Event(50, {0x90, 64, 90}).Event(50, {0x90, 67, 90});
      track.Event(1820, {0x80, 60, 0}).Event(0, {0x80, 64, 0}).Event(0, {0x80, 67, 0});
    }
    return track.End();
  };
  struct Case {
    const char* name;
    std::vector<SmfTrack> tracks;
    int track;  ///< the one the melody must come from
  };
  const Case cases[] = {
      {"a strummed chord track with more notes than the melody", {strummed("", 16), line("", 32)}, 2},
      {"of a chord track and a bass line, both named so, the bass", {strummed("Chord", 16), line("Bass", 64, 40)}, 2},
      {"a track named for the melody against a busier line", {line("Flute", 64), line("Melody", 40)}, 2},
      {"a word of accompaniment outweighs one of melody", {line("Solo-Harmony", 64), line("Flute", 40)}, 2},
      {"a bass or chord name comes after every other line", {line("Walking Bass", 64), line("Strings", 20)}, 2},
      {"a short riff named solo comes after a bass line through the tune", {line("Solo", 6), line("Bass", 64, 40)}, 2},
      {"a solo through a fifth of the tune is its melody", {line("Solo", 13), line("Bass", 64, 40)}, 1},
      {"a busier line an octave below middle c accompanies the tune", {line("", 64, 50), line("", 40)}, 2},
      {"a name is no plural of a word it begins", {line("Bassoon", 64), line("Chords", 64)}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportedTune tune = ImportBytes(Smf(1, 480, c.tracks));
    EXPECT_NE(tune.origin.find(", track " + std::to_string(c.track)), std::string::npos) << tune.origin;
  }
}

// A tune played rather than written (random timing, a live recording) is told, with the grid that suits it;
// a tune on the grid, or a few ms off it as abc2midi and sequencers play, is not.
TEST(MidiImport, ATunePlayedOffTheGridIsToldWithTheGridThatSuitsIt) {
  // Sixteen notes at 120 bpm (a tick lasts 1.04 ms), every `step` ticks; note i is played `late[i % size]`
  // ticks late and lasts most of its step. A flam puts a grace note 20 ticks before the sixth.
  auto played = [](uint32_t step, const std::vector<uint32_t>& late, bool flam = false) {
    SmfTrack track;
    uint64_t at = 0;
    for (uint32_t i = 0; i < 16; ++i) {
      uint64_t onset = uint64_t{i} * step + late[i % late.size()];
      if (flam && i == 5) {
        track.Note(static_cast<uint32_t>(onset - 20 - at), 15, 72);
        at = onset - 5;
      }
      track.Note(static_cast<uint32_t>(onset - at), step * 3 / 4, static_cast<uint8_t>(60 + i % 5));
      at = onset + step * 3 / 4;
    }
    return Smf(0, 480, {track.End()});
  };
  ImportOptions quantized;
  quantized.quantize = 16;
  ImportOptions exact;
  exact.exactTiming = true;
  struct Case {
    const char* name;
    std::string file;
    ImportOptions options;
    const char* report;  ///< the report's end from the share on, or empty where none is given
  };
  const Case cases[] = {
      {"eighths on the grid", played(240, {0}), {}, ""},
      {"eighths 3 ms off", played(240, {0, 3}), {}, ""},
      {"one eighth in five 12 ms off", played(240, {0, 0, 0, 0, 12}), {}, ""},
      {"every other eighth 14 ms off",
       played(240, {0, 13}),
       {},
       "50% of the melody's onsets lie more than 6 ms off the grid of 64ths and triplet 32nds, up to 14 ms (random "
       "timing or a live recording); the score keeps them with tied pieces; --quantize=1/16 puts them on the grid\n"},
      {"triplet eighths played off", played(160, {0, 10, 20, 7}), {}, "--quantize=1/12 puts"},
      {"every other eighth 52 ms late, more than a quarter of a 16th", played(240, {0, 50}), {}, "--quantize=1/8 puts"},
      {"sixteenths played off", played(120, {0, 10, 20, 7}), {}, "--quantize=1/16 puts them on the grid\n"},
      {"a grace note closer to its note than the grid is lost to it",
       played(120, {0, 10, 20, 7}, true),
       {},
       "--quantize=1/16 puts them on the grid, at the cost of 1 note closer together than 1/16\n"},
      {"with --quantize", played(240, {0, 13}), quantized, ""},
      {"with --exact-timing", played(240, {0, 13}), exact, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportedTune tune = ImportBytes(c.file, c.options);
    std::string reports;
    for (const ImportWarning& warning : tune.warnings) {
      if (warning.text.find("off the grid") != std::string::npos) reports += warning.text + "\n";
    }
    if (*c.report == '\0') {
      EXPECT_EQ(reports, "");
    } else {
      EXPECT_NE(reports.find(c.report), std::string::npos) << reports;
    }
  }
}

// Many files begin an upbeat at tick 0 as if it were a whole bar: the players' accents and the rhythm say
// where the bars fall. A tune that begins on its downbeat keeps it there.
TEST(MidiImport, TheBarsFallWhereTheAccentsAndTheRhythmPutThem) {
  struct Case {
    const char* name;
    std::string meter;             ///< the time signature event's bytes; empty for none
    std::vector<uint32_t> upbeat;  ///< the lengths of the notes before the first bar line, played as g
    std::vector<uint32_t> bar;     ///< the lengths of the notes of each bar, played as c
    bool accented;                 ///< a bar's first note louder than the others, as abc2midi plays it
    uint32_t silence;              ///< ticks before the first note
    const char* firstLine;
  };
  const std::string threeFour("\x03\x02\x18\x08", 4), sixEight("\x06\x03\x24\x08", 4), fourFour("\x04\x02\x18\x08", 4);
  const Case cases[] = {
      {"3/4, an upbeat of a beat", threeFour, {480}, {480, 480, 480}, true, 0, "g4  c4 c4 c4  c4 c4 c4  c4 c4 c4"},
      {"6/8, an upbeat of an eighth", sixEight, {240}, {720, 240, 480}, true, 0, "g8  c4. c8 c4  c4. c8 c4  c4. c8 c4"},
      {"4/4, an upbeat of half a beat",
       fourFour,
       {240},
       {480, 480, 480, 480},
       true,
       0,
       "g8  c4 c4 c4 c4  c4 c4 c4 c4  c4 c4 c4 c4"},
      {"4/4, an upbeat of a sixteenth",
       fourFour,
       {120},
       {480, 480, 480, 480},
       true,
       0,
       "g16  c4 c4 c4 c4  c4 c4 c4 c4  c4 c4 c4 c4"},
      {"6/8, an upbeat of a sixteenth, every note as loud",
       sixEight,
       {120},
       {360, 120, 240, 240, 240, 240},
       false,
       0,
       "g16  c8. c16 c8 c8 c8 c8  c8. c16 c8 c8 c8 c8  c8. c16 c8 c8 c8 c8"},
      {"4/4 on the downbeat",
       fourFour,
       {},
       {480, 480, 480, 480},
       true,
       0,
       "c4 c4 c4 c4  c4 c4 c4 c4  c4 c4 c4 c4  c4 c4 c4 c4"},
      {"4/4, an upbeat the rhythm shows, every note as loud",
       fourFour,
       {480},
       {960, 960},
       false,
       0,
       "g4  c2 c2  c2 c2  c2 c2"},
      {"3/4 on the downbeat, every note as loud", threeFour, {}, {960, 480}, false, 0, "c2 c4  c2 c4  c2 c4  c2 c4"},
      {"3/4, an upbeat of a beat, every note as loud",
       threeFour,
       {480},
       {960, 480},
       false,
       0,
       "g4  c2 c4  c2 c4  c2 c4"},
      {"6/8, an upbeat of an eighth, every note as loud",
       sixEight,
       {240},
       {360, 120, 240, 240, 240, 240},
       false,
       0,
       "g8  c8. c16 c8 c8 c8 c8  c8. c16 c8 c8 c8 c8  c8. c16 c8 c8 c8 c8"},
      {"4/4, an upbeat the rhythm hints at, every note as loud",
       fourFour,
       {480},
       {960, 480, 480},
       false,
       0,
       "g4  c2 c4 c4  c2 c4 c4  c2 c4 c4"},
      {"no time signature: a hint of the rhythm keeps 4/4 from the first note",
       "",
       {480},
       {960, 480, 480},
       false,
       0,
       "g4 c2 c4  c4 c2 c4  c4 c2 c4  c4 c2 c4"},
      {"no time signature, but every bar stressed: the upbeat stays one",
       "",
       {480},
       {480, 480, 480, 480},
       true,
       0,
       "g4  c4 c4 c4 c4  c4 c4 c4 c4  c4 c4 c4 c4"},
      {"a beat of silence before the downbeat, as mma writes",
       fourFour,
       {},
       {480, 480, 480, 480},
       true,
       480,
       "c4 c4 c4 c4  c4 c4 c4 c4  c4 c4 c4 c4  c4 c4 c4 c4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmfTrack track;
    if (!c.meter.empty()) track.Meta(0, 0x58, c.meter);
    uint32_t delta = c.silence;
    for (uint32_t length : c.upbeat) {
      track.Note(delta, length, 67, 1, c.accented ? 80 : 100);
      delta = 0;
    }
    for (int bar = 0; bar < 8; ++bar) {
      for (std::size_t i = 0; i < c.bar.size(); ++i) {
        track.Note(delta, c.bar[i], 60, 1, !c.accented ? 100 : i == 0 ? 105 : 80);
        delta = 0;
      }
    }
    std::vector<ImportWarning> warnings;
    const std::string score = WriteScore(ImportBytes(Smf(0, 480, {track.End()})), warnings);
    const std::size_t tempo = score.find("%D");
    ASSERT_NE(tempo, std::string::npos) << score;
    const std::size_t line = score.find("\r\n", tempo) + 2;
    EXPECT_EQ(score.substr(line, score.find("\r\n", line) - line), c.firstLine) << score;
  }
}

// A time signature stands on a bar line, so the bars of the meter before it count back from it, where the
// bars of that meter are too few to show their accents or rhythm.
TEST(MidiImport, TheBarsBeforeAMeterChangeCountBackFromIt) {
  struct Case {
    const char* name;
    uint32_t silence;              ///< ticks before the first note
    std::vector<uint32_t> upbeat;  ///< quarters, played as g, before the 4/4 bars
    int bars;                      ///< bars of 4/4, played as c, before the change to 3/4
    uint32_t late;                 ///< ticks after the bar line that the change and the notes after it stand
    bool accented;                 ///< a 4/4 bar's first note louder than the others
    const char* music;
  };
  const Case cases[] = {
      {"an upbeat at tick 0", 0, {480}, 2, 0, false, "g4  c4 c4 c4 c4  c4 c4 c4 c4  d4 d4 d4\r\nd4 d4 d4"},
      {"the change a tick late, as abc2midi's tracks set it",
       0,
       {480},
       2,
       1,
       false,
       "g4  c4 c4 c4 c4  c4 c4 c4 c4  d4 d4 d4\r\nd4 d4 d4"},
      {"silence before an upbeat of two beats", 960, {480, 480}, 1, 0, false, "g4 g4  c4 c4 c4 c4  d4 d4 d4  d4 d4 d4"},
      {"no upbeat after a bar of silence", 1920, {}, 2, 0, false, "c4 c4 c4 c4  c4 c4 c4 c4  d4 d4 d4  d4 d4 d4"},
      {"accents on every bar from the first note outweigh a change off their count",
       0,
       {480},
       9,
       0,
       true,
       "g4 c4 c4 c4  c4 c4 c4 c4  c4 c4 c4 c4  c4 c4 c4 c4\r\nc4 c4 c4 c4  c4 c4 c4 c4  c4 c4 c4 c4  c4 c4 c4 c4\r\n"
       "c4 c4 c4 c4  c4  d4 d4 d4  d4 d4 d4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmfTrack track;
    track.Meta(0, 0x58, std::string("\x04\x02\x18\x08", 4));
    uint32_t delta = c.silence;
    // An accented tune stresses its first note as a bar's, the first of each four after it too.
    int count = 0;
    auto note = [&](uint8_t key) {
      track.Note(delta, 480, key, 1, c.accented && count++ % 4 == 0 ? 105 : 80);
      delta = 0;
    };
    for (std::size_t i = 0; i < c.upbeat.size(); ++i) note(67);
    for (int i = 0; i < 4 * c.bars; ++i) note(60);
    track.Meta(c.late, 0x58, std::string("\x03\x02\x18\x08", 4));
    for (int i = 0; i < 6; ++i) note(62);
    std::vector<ImportWarning> warnings;
    const std::string score = WriteScore(ImportBytes(Smf(0, 480, {track.End()})), warnings);
    const std::size_t tempo = score.find("%D");
    ASSERT_NE(tempo, std::string::npos) << score;
    const std::size_t music = score.find("\r\n", tempo) + 2;
    EXPECT_EQ(score.substr(music, score.find("\r\n%E") - music), c.music) << score;
  }
}

TEST(MidiImport, TrackNameTextsAndKeyReachTheScore) {
  std::string file = Smf(1, 480,
                         {SmfTrack()
                              .Meta(0, 0x03, "Kleines Lied")
                              .Meta(0, 0x59, std::string("\x02\x00", 2))
                              .Meta(0, 0x06, "Refrain")
                              .End(),
                          SmfTrack()
                              .Meta(0, 0x03, "Melodie")
                              .Note(0, 480, 66)
                              .Meta(0, 0x05, "Hal")
                              .Meta(0, 0x05, "lo ")
                              .Note(0, 480, 61)
                              .End()});
  ImportedTune tune = ImportBytes(file);
  std::vector<ImportWarning> warnings;
  std::string score = WriteScore(tune, warnings);
  EXPECT_EQ(score,
            "% Kleines Lied\r\n% Imported from case.mid, track 2 (Melodie), channel 1\r\n% Refrain\r\n%D2000\r\n"
            "%#f %#c\r\nf4\r\n% - Hallo\r\nc4\r\n%E\r\n");
}

}  // namespace
}  // namespace spieluhr
