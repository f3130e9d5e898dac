#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "music/midi.h"
#include "synth/synth_device.h"
#include "tests/external_tool.h"
#include "tests/run_program.h"
#include "tests/score_runner.h"
#include "tests/scratch_folder.h"
#include "tests/smf_builder.h"
#include "tests/tied_notes.h"

namespace spieluhr {
namespace {

using testing::RunSpieluhr;
using testing::Smf;
using testing::SmfTrack;

using ImportProgram = testing::ScratchFolderTest;

std::string TwoNotes() {
  return Smf(1, 480,
             {SmfTrack().Meta(0, 0x03, "Zwei Noten").End(), SmfTrack().Note(0, 480, 60).Note(0, 480, 62).End(),
              SmfTrack().Note(0, 960, 48).End()});
}

TEST_F(ImportProgram, ImportWritesTheScoreAndWarnsOnStderr) {
  std::string mid = File("zwei.mid", TwoNotes());
  testing::ProgramRun run = RunSpieluhr({"--import", mid});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "% Zwei Noten\r\n% Imported from zwei.mid, track 2, channel 1\r\n%D2000\r\nc4 d4\r\n%E\r\n");
  EXPECT_EQ(run.err.rfind(mid + ": the melody is taken from track 2, channel 1", 0), 0u) << run.err;

  run = RunSpieluhr({"--import", "-q", "--track=3", mid});
  EXPECT_EQ(run.out, "% Zwei Noten\r\n% Imported from zwei.mid, track 3, channel 1\r\n%D2000\r\nc,2\r\n%E\r\n");
  EXPECT_EQ(run.err, "");

  std::string txt = Path("zwei.txt");
  run = RunSpieluhr({"--import", "-q", mid, "-o", txt});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(testing::ReadFile(txt),
            "% Zwei Noten\r\n% Imported from zwei.mid, track 2, channel 1\r\n%D2000\r\nc4 d4\r\n%E\r\n");

  // Standard input is imported when --import or --from says so.
  run = RunSpieluhr({"--import", "-q"}, TwoNotes());
  EXPECT_EQ(run.out, "% Zwei Noten\r\n% Imported from <stdin>, track 2, channel 1\r\n%D2000\r\nc4 d4\r\n%E\r\n");
}

TEST_F(ImportProgram, AMidiFilePlaysAsItsScoreAndAScoreIsNeverTakenForMidi) {
  std::string mid = File("zwei.mid", TwoNotes());
  testing::ProgramRun imported = RunSpieluhr({"--import", "-q", mid});
  testing::ProgramRun played = RunSpieluhr({"-d", "none", mid});
  EXPECT_EQ(played.exitCode, 0);
  // The echo stops at the end command.
  EXPECT_EQ(played.out + "\r\n", imported.out);
  EXPECT_NE(testing::WithoutDeviceNotice(played.err).find("the melody is taken"), std::string::npos);

  std::string score = File("eigentlich.dat", "c16 d16\r\n");
  played = RunSpieluhr({"-d", "none", score});
  EXPECT_EQ(played.exitCode, 0);
  EXPECT_EQ(played.out, "c16 d16\r\n");
  testing::ProgramRun asked = RunSpieluhr({"--import", score});
  EXPECT_EQ(asked.exitCode, 65);
  EXPECT_EQ(asked.out, "");
  EXPECT_EQ(asked.err, score + ": not a file spieluhr can import (midi, abc, rtttl)\n");

  // A MIDI file under another name plays only with --from.
  std::string other = File("zwei.dat", TwoNotes());
  played = RunSpieluhr({"-q", "--check", "--from=midi", other});
  EXPECT_EQ(played.exitCode, 0) << played.err;
  EXPECT_NE(played.out.find("notes                    2"), std::string::npos) << played.out;
}

TEST_F(ImportProgram, WrongImportOptionsExitTwo) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--import", "--voice=middle", "x.mid"}, "invalid voice 'middle' (top, bottom or last)"},
      {{"--import", "--channel=17", "x.mid"}, "invalid channel '17': a number from 1 to 16"},
      {{"--import", "--track=0", "x.mid"}, "invalid track '0': a number from 1 to 65535"},
      {{"--import", "--quantize=1/0", "x.mid"}, "invalid grid '1/0' for --quantize"},
      {{"--from=wav", "x.mid"}, "unknown format 'wav' for --from"},
      {{"--import", "-o", "x.wav", "x.mid"}, "--import writes a score: -o takes a .txt file, not 'x.wav'"},
      {{"--import", "--check", "x.mid"}, "--import cannot be used with --check"},
  };
  for (const auto& [args, reason] : cases) {
    SCOPED_TRACE(reason);
    testing::ProgramRun run = RunSpieluhr(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err.rfind("spieluhr: " + reason, 0), 0u) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(ImportProgram, ImportTransposedWritesTheScoreInTheMovedKeyAndPlaysAsTheScoreTransposed) {
  std::string abc = File("g.abc", "X:1\nL:1/4\nK:G\nGABc|d2 ^c=c|B4|]\n");
  // C major when the file names no key, and it moves too.
  std::string mid =
      File("drei.mid", Smf(0, 480, {SmfTrack().Note(0, 480, 60).Note(0, 480, 62).Note(0, 480, 64).End()}));
  struct Case {
    std::string file;
    int16_t semitones;
    std::string music;  ///< the score from its tempo line to the end command
  };
  const Case cases[] = {
      {abc, 0, "%#f\r\ng4 a4 h4 c'4  d'2 cis'4 c'4  h1\r\n"},
      {abc, 2, "%#f %#c %#g\r\na4 h4 c'4 d'4  e'2 dis'4 d'4  c'1\r\n"},
      {abc, -3, "%#f %#c %#g %#d\r\ne4 f4 g4 a4  h2 ais4 a4  g1\r\n"},
      {abc, 12, "%#f\r\ng'4 a'4 h'4 c''4  d''2 cis''4 c''4  h'1\r\n"},
      {mid, -1, "%#f %#c %#g %#d %#a\r\nh,4 c4 d4\r\n"},
      {mid, 1, "%Bh %Be %Ba %Bd %Bg\r\nd4 e4 f4\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " by " + std::to_string(c.semitones));
    testing::ProgramRun moved = RunSpieluhr({"--import", "-q", "--transpose=" + std::to_string(c.semitones), c.file});
    ASSERT_EQ(moved.exitCode, 0) << moved.err;
    std::size_t tempo = moved.out.find("%D2000\r\n");
    ASSERT_NE(tempo, std::string::npos) << moved.out;
    EXPECT_EQ(moved.out.substr(tempo + 8), c.music + "%E\r\n");

    testing::ProgramRun written = RunSpieluhr({"--import", "-q", c.file});
    PlayerConfig transposing;
    transposing.quietEcho = true;
    transposing.transpose = c.semitones;
    testing::ScoreRun played = testing::RunScore(written.out, {}, transposing);
    testing::ScoreRun importedMoved = testing::RunScore(moved.out);
    ASSERT_EQ(importedMoved.device.tones.size(), played.device.tones.size());
    for (std::size_t i = 0; i < played.device.tones.size(); ++i) {
      EXPECT_EQ(importedMoved.device.tones[i].hz, played.device.tones[i].hz) << "tone " << i;
      EXPECT_EQ(importedMoved.device.tones[i].lengthMs, played.device.tones[i].lengthMs) << "tone " << i;
    }
  }
}

TEST_F(ImportProgram, AnAbcTuneWithoutKeyAndARingtoneWithoutColonGiveOneLineAndExitSixtyFive) {
  std::string abc = File("ohne.abc", "X:1\nT:Ohne Tonart\nabc|\n");
  testing::ProgramRun run = RunSpieluhr({"-d", "none", abc});
  EXPECT_EQ(run.exitCode, 65);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(testing::WithoutDeviceNotice(run.err), abc + ":3:1: tune has no K: line before its music\n");
  std::string rtttl = File("ohne.rtttl", "Ohne Doppelpunkt d=4 c d e\n");
  run = RunSpieluhr({"--import", "--from=rtttl", rtttl});
  EXPECT_EQ(run.exitCode, 65);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, rtttl + ":2:1: no ':' after the ringtone's name\n");
}

TEST_F(ImportProgram, BadMidiFilesGiveOneLineAndExitSixtyFive) {
  std::string good = Smf(0, 480, {SmfTrack().Note(0, 480, 60).Note(0, 480, 62).End()});
  auto withByte = [&](std::size_t at, uint8_t value) {
    std::string bytes = good;
    bytes[at] = static_cast<char>(value);
    return bytes;
  };
  std::string noDivision = withByte(13, 0);
  noDivision[12] = 0;
  std::string manyTracks = withByte(10, 0xFF);
  manyTracks[11] = static_cast<char>(0xFF);
  SmfTrack endsInEvent;
  endsInEvent.Event(0, {0x90, 60});
  SmfTrack longDelta;
  longDelta.Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x90, 60, 100});
  const std::pair<std::string, std::string> cases[] = {
      {good.substr(0, 30), ": the chunk at byte 14 claims 22 bytes, but only 8 follow"},
      {withByte(7, 4), ": the header chunk claims 4 bytes, which is too short"},
      {withByte(21, 200), ": the chunk at byte 14 claims 200 bytes, but only 22 follow"},
      {withByte(21, 6), ": track 1, tick 480: the track ends after a delta time, without its event (byte 28)"},
      {Smf(0, 480, {endsInEvent}), ": track 1, tick 0: the track ends inside an event (byte 25)"},
      {Smf(0, 480, {longDelta}), ": track 1, tick 0: a delta time is longer than four bytes (byte 26)"},
      {noDivision, ": the time division is 0 ticks per quarter"},
      {manyTracks, ": the header announces 65535 tracks, but the file holds 1"},
      {std::string("MThd\0\0\0\6", 8), ": the file is too short for a MIDI header"},
      {Smf(3, 480, {}), ": MIDI format 3 is not 0, 1 or 2"},
      {Smf(0, 480, {SmfTrack().Meta(0, 0x03, "leer").End()}), ": the file holds no notes"},
  };
  for (const auto& [bytes, fault] : cases) {
    SCOPED_TRACE(fault);
    std::string mid = File("kaputt.mid", bytes);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--import", mid}, std::vector<std::string>{"-d", "none", mid}}) {
      testing::ProgramRun run = RunSpieluhr(args);
      EXPECT_EQ(run.exitCode, 65);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(testing::WithoutDeviceNotice(run.err), mid + fault + "\n");
    }
  }
}

/// The track and channel the origin line of an imported score names.
std::pair<int, int> ChosenVoice(const std::string& score) {
  std::size_t track = score.find(", track ");
  std::size_t channel = score.find(", channel ", track);
  if (track == std::string::npos || channel == std::string::npos) return {0, 0};
  return {std::atoi(score.c_str() + track + 8), std::atoi(score.c_str() + channel + 10)};
}

// The sounding tones: those the speaker plays (above 18 Hz).
std::vector<RecordedTone> Audible(const std::vector<RecordedTone>& tones) {
  std::vector<RecordedTone> audible;
  for (const RecordedTone& tone : tones) {
    if (tone.hz > 18 && tone.lengthMs > 0) audible.push_back(tone);
  }
  return audible;
}

TEST_F(ImportProgram, EveryExampleComesBackFromMidiWithTheSameTonesAndWaitsWithExactTiming) {
  std::vector<std::string> examples = testing::ScoresIn(SPIELUHR_EXAMPLES_DIR);
  ASSERT_FALSE(examples.empty());
  for (const std::string& example : examples) {
    SCOPED_TRACE(example);
    std::string mid = Path("tune.mid");
    testing::ProgramRun rendered = RunSpieluhr({"-q", "-o", mid, example});
    ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
    testing::ProgramRun imported = RunSpieluhr({"--import", "--exact-timing", "-q", mid});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    testing::ScoreRun original = testing::RunScore(testing::ReadFile(example));
    testing::ScoreRun again = testing::RunScore(imported.out);
    std::vector<RecordedTone> before = Audible(original.device.tones);
    std::vector<RecordedTone> after = Audible(again.device.tones);
    ASSERT_EQ(after.size(), before.size()) << imported.out;
    for (std::size_t i = 0; i < before.size(); ++i) {
      SCOPED_TRACE("tone " + std::to_string(i));
      EXPECT_EQ(after[i].startMs, before[i].startMs);
      EXPECT_EQ(after[i].lengthMs, before[i].lengthMs);
      EXPECT_EQ(NearestMidiPitch(PcTimerHz(after[i].hz)).key, NearestMidiPitch(PcTimerHz(before[i].hz)).key)
          << before[i].hz << " Hz came back as " << after[i].hz << " Hz";
    }
    EXPECT_EQ(again.device.nowMs, original.device.nowMs);
  }
}

// What parts the tones played from a score from the source's notes: each note is a tone of its key
// (tied pieces of one note count as that note), and every onset lies within 6 ms once one tempo scale
// within 1 % stands for the whole tune, or with `scalePerTempo` one for each of the source's `tempos`.
// Both sides are measured from their first note: the voice may come in after a rest of many bars, played at
// the tempo written, and the one scale must not stretch that rest a second time.
std::vector<std::string> MelodyFaults(std::vector<RecordedTone> tones, std::vector<testing::SourceNote> source,
                                      std::vector<testing::SourceTempo> tempos = {}, bool scalePerTempo = false) {
  if (tones.empty() || source.empty()) return {"nothing to compare"};
  const uint64_t firstPlayed = tones.front().startMs;
  for (RecordedTone& tone : tones) tone.startMs -= firstPlayed;
  const double firstOnset = source.front().ms;
  std::vector<double> onsetsMs;
  for (testing::SourceNote& note : source) onsetsMs.push_back(note.ms -= firstOnset);
  for (testing::SourceTempo& tempo : tempos) tempo.startMs -= firstOnset;
  std::vector<RecordedTone> notes = testing::TiedNotes(tones, source);
  if (notes.size() != source.size()) {
    // Where the two part: the first note whose key or onset differs, with its neighbours.
    std::size_t at = 0;
    while (at < notes.size() && at < source.size() && testing::KeyOf(notes[at]) == source[at].key &&
           std::abs(static_cast<double>(notes[at].startMs) - source[at].ms) < 50)
      ++at;
    std::string near;
    for (std::size_t i = at > 3 ? at - 3 : 0; i < at + 4 && (i < notes.size() || i < source.size()); ++i) {
      near += "\n  " + std::to_string(i) + ": played ";
      near += i < notes.size()
                  ? std::to_string(notes[i].startMs) + " ms key " + std::to_string(testing::KeyOf(notes[i]))
                  : "-";
      near += ", the source ";
      near += i < source.size() ? std::to_string(source[i].ms) + " ms key " + std::to_string(source[i].key) : "-";
    }
    return {std::to_string(notes.size()) + " notes played, the source has " + std::to_string(source.size()) +
            "; they part at note " + std::to_string(at) + near};
  }
  // One tempo within 1 % of the source's for the whole tune, or one for each of the source's.
  std::vector<std::string> faults;
  std::vector<double> expected;
  if (scalePerTempo) {
    std::map<uint32_t, double> scales;
    expected = testing::OnsetsAtScalePerTempo(notes, onsetsMs, tempos, scales);
    if (scales.size() < 2) faults.push_back("a file of one tempo is held to one scale");
    for (const auto& [quarter, scale] : scales) {
      if (std::abs(scale - 1.0) > 0.01)
        faults.push_back("at a quarter of " + std::to_string(quarter) + " us the scale is " + std::to_string(scale));
    }
  } else {
    double scale = testing::OnsetScale(notes, onsetsMs);
    if (std::abs(scale - 1.0) > 0.01) faults.push_back("the one tempo scale is " + std::to_string(scale));
    for (double ms : onsetsMs) expected.push_back(ms * scale);
  }
  for (std::size_t i = 0; i < notes.size() && faults.size() < 5; ++i) {
    double late = static_cast<double>(notes[i].startMs) - expected[i];
    if (std::abs(late) > 6.0 || testing::KeyOf(notes[i]) != source[i].key) {
      faults.push_back("note " + std::to_string(i) + ": played at " + std::to_string(notes[i].startMs) + " ms key " +
                       std::to_string(testing::KeyOf(notes[i])) + ", the source at " + std::to_string(expected[i]) +
                       " ms key " + std::to_string(source[i].key));
    }
  }
  return faults;
}

// Made-up tones against made-up notes of a source: a tied piece and a key struck again are told apart by
// their onsets alone, and a note lost, one too many, a wrong key or a late onset is a fault.
TEST(MelodyCheck, TellsAKeyStruckAgainFromATiedPieceAndLetsNoFaultThrough) {
  constexpr uint16_t kC = 262, kD = 294;  // keys 60 and 62
  struct Case {
    const char* name;
    std::vector<RecordedTone> played;
    std::vector<testing::SourceNote> source;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"a tied piece", {{0, kC, 500}, {500, kC, 250}, {750, kD, 250}}, {{0, 60}, {750, 62}}, true},
      {"a key struck again", {{0, kC, 500}, {500, kC, 250}, {750, kD, 250}}, {{0, 60}, {500, 60}, {750, 62}}, true},
      {"a key struck again after a tied piece",
       {{0, kC, 300}, {300, kC, 200}, {500, kC, 300}},
       {{0, 60}, {500, 60}},
       true},
      // At a tempo 0.8 % slower: 16 ms off by the second C's end, which is no onset.
      {"a key struck again, then a tied piece, at a tempo a hair slower",
       {{0, kC, 1008}, {1008, kC, 1008}, {2016, kC, 504}, {2520, kD, 500}},
       {{0, 60}, {1000, 60}, {2500, 62}},
       true},
      {"a key struck again lost", {{0, kC, 750}, {750, kD, 250}}, {{0, 60}, {500, 60}, {750, 62}}, false},
      {"a key struck again where a tied piece is",
       {{0, kC, 250}, {250, kC, 500}, {750, kD, 250}},
       {{0, 60}, {500, 60}, {750, 62}},
       false},
      {"a note too many", {{0, kC, 500}, {500, kD, 250}, {750, kC, 250}}, {{0, 60}, {750, 60}}, false},
      {"a wrong key", {{0, kC, 500}, {500, kD, 500}}, {{0, 60}, {500, 64}}, false},
      // 6.9 ms late once the scale that fits best, 1.001, is allowed.
      {"an onset 8 ms late",
       {{0, kC, 500}, {500, kD, 508}, {1008, kC, 492}, {1500, kD, 500}, {2000, kC, 500}},
       {{0, 60}, {500, 62}, {1000, 60}, {1500, 62}, {2000, 60}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> faults = MelodyFaults(c.played, c.source);
    EXPECT_EQ(faults.empty(), c.matches) << (faults.empty() ? "no fault" : faults.front());
  }
}

// The melody of the voice the import chose, as python3-mido reads the file and the import documents its
// reduction (tests/midi_melody.py), against the tones the imported score plays, as `MelodyFaults` holds them.
void ExpectTheMelodyMidoReads(const std::string& mid, const std::string& score, bool scalePerTempo) {
  // The origin line names the voice the heuristic took.
  auto [track, channel] = ChosenVoice(score);
  ASSERT_GT(track, 0) << score;
  testing::ToolRun read = testing::RunTool("/usr/bin/python3 " SPIELUHR_SOURCE_DIR "/tests/midi_melody.py " + mid +
                                           " " + std::to_string(track) + " " + std::to_string(channel));
  ASSERT_EQ(read.exitCode, 0) << "python3-mido could not read the file: " << read.output;
  std::vector<testing::SourceNote> source;
  double seconds = 0;
  int key = 0;
  for (const char* at = read.output.c_str(); std::sscanf(at, "%lf %d", &seconds, &key) == 2;) {
    source.push_back({seconds * 1000, key});
    at = std::strchr(at, '\n');
    if (at == nullptr) break;
    ++at;
  }
  std::vector<testing::SourceTempo> tempos;
  unsigned microseconds = 0;
  for (const char* at = std::strstr(read.output.c_str(), "\ntempo "); at != nullptr; at = std::strstr(at, "\ntempo ")) {
    if (std::sscanf(++at, "tempo %lf %u", &seconds, &microseconds) == 2)
      tempos.push_back({seconds * 1000, microseconds});
  }

  testing::ScoreRun played = testing::RunScore(score);
  std::vector<RecordedTone> audible = Audible(played.device.tones);
  ASSERT_FALSE(audible.empty() || source.empty());
  for (const std::string& fault : MelodyFaults(audible, source, tempos, scalePerTempo)) ADD_FAILURE() << fault;
}

/// The parts of `text` between the separators.
std::vector<std::string> Split(const std::string& text, std::string_view separator) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = std::min(text.find(separator, at), text.size());
    parts.push_back(text.substr(at, end - at));
    at = end + separator.size();
  }
  return parts;
}

// A MIDI file's lyrics and tempos as python3-mido reads them (tests/midi_texts_and_tempos.py).
struct SourceFacts {
  std::string lyrics;      ///< every lyric of the file, run together
  std::size_t tempos = 0;  ///< the tempos the file sets from its first note on
  bool read = false;
};

SourceFacts ReadFacts(const std::string& mid) {
  SourceFacts facts;
  testing::ToolRun run =
      testing::RunTool("/usr/bin/python3 " SPIELUHR_SOURCE_DIR "/tests/midi_texts_and_tempos.py " + mid);
  if (run.exitCode != 0) return facts;
  for (const std::string& line : Split(run.output, "\n")) {
    if (line.rfind("lyric ", 0) == 0) {
      facts.lyrics += line.substr(6);
    } else if (line.rfind("tempos ", 0) == 0) {
      facts.tempos = std::stoul(line.substr(7));
      facts.read = true;
    }
  }
  return facts;
}

// What a musician would have to clean up in an imported score: a value neither 2^k nor 3*2^k, a text line
// after the first note that is not a lyric of the file.
std::vector<std::string> ReadabilityFaults(const std::string& score, const std::string& lyrics) {
  std::vector<std::string> faults;
  bool noteSeen = false;
  for (const std::string& line : Split(score, "\r\n")) {
    // Commands (%D, %#, %B, %E) have no blank after the mark; a text line has.
    if (line.rfind("% ", 0) == 0) {
      std::string text = line.substr(line.rfind("% - ", 0) == 0 ? 4 : 2);
      if (noteSeen && lyrics.find(text) == std::string::npos) faults.push_back("a text after the first note: " + line);
      continue;
    }
    for (const std::string& token : Split(line, " ")) {
      std::size_t digit = token.find_first_of("0123456789");
      if (token.empty() || token[0] == '%' || digit == std::string::npos) continue;
      int value = std::atoi(token.c_str() + digit);
      int odd = value % 3 == 0 ? value / 3 : value;
      if (value <= 0 || (odd & (odd - 1)) != 0) faults.push_back("a value neither 2^k nor 3*2^k: " + token);
      noteSeen = noteSeen || token[0] != 'p';
    }
  }
  return faults;
}

/// The lines a shell command writes on its standard output.
std::vector<std::string> LinesOf(const std::string& command) {
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) lines.emplace_back(line, std::strcspn(line, "\n"));
  pclose(pipe);
  return lines;
}

/// A file of the corpora whose melody cannot be all that mido reads, found by the end of its path.
struct Unlike {
  enum Check { ScalePerTempo, Everything };
  const char* file;
  Check check;                   ///< what is held against mido's reading
  const char* reason;            ///< why the rest cannot match, or why the option is needed
  const char* option = nullptr;  ///< an import option the file needs
};

// Imports the MIDI file as a user would and holds the score to what a musician reads: exit 0, --check
// clean, only plain and triplet values, no text after the first note but the file's lyrics, at most one
// tempo command for each tempo the file sets from its first note on (as python3-mido reads it), and
// the melody of the chosen voice as mido reads it, at one scale for each tempo where `unlike` says so.
void ExpectImportsCleanly(const std::string& mid, const std::string& scorePath, const Unlike* unlike) {
  std::vector<std::string> arguments = {"--import", "-q", mid, "-o", scorePath};
  if (unlike != nullptr && unlike->option != nullptr) arguments.push_back(unlike->option);
  testing::ProgramRun imported = RunSpieluhr(arguments);
  ASSERT_EQ(imported.exitCode, 0) << imported.err;
  testing::ProgramRun checked = RunSpieluhr({"--check", scorePath});
  EXPECT_EQ(checked.exitCode, 0) << checked.err;
  std::string score = testing::ReadFile(scorePath);
  SourceFacts source = ReadFacts(mid);
  ASSERT_TRUE(source.read) << "python3-mido could not read the file";

  for (const std::string& fault : ReadabilityFaults(score, source.lyrics)) ADD_FAILURE() << fault;
  std::size_t commands = 0;
  for (std::size_t at = score.find("%D"); at != std::string::npos; at = score.find("%D", at + 2)) ++commands;
  EXPECT_LE(commands, std::max<std::size_t>(1, source.tempos));
  ExpectTheMelodyMidoReads(mid, score, unlike != nullptr && unlike->check == Unlike::ScalePerTempo);
}

const Unlike* UnlikeOf(const std::string& file, const std::vector<Unlike>& unlike) {
  for (const Unlike& u : unlike) {
    std::string_view end(u.file);
    if (file.size() >= end.size() && file.compare(file.size() - end.size(), end.size(), end) == 0) return &u;
  }
  return nullptr;
}

// Debian's mma ships its examples' MIDI files, most with several channels: each imports cleanly.
TEST_F(ImportProgram, MmaExampleFilesImportReadablyWithTheMelodyMidoReads) {
  const std::vector<Unlike> unlike = {
      {"/aria/when-or-where.mid", Unlike::ScalePerTempo,
       "three tempos over MMA's random timing, written %D1376 for 1371.4 ms (0.33 % slow), and %D1536 and %D1712 for "
       "the last three notes (0.48 % slow, 0.13 % fast); one scale for the tune leaves 8.7 ms, one for each tempo "
       "4.7 ms. %D1716 to %D1723 for the last notes would hold one scale (4.6 to 4.8 ms) with 2 to 4 note pieces "
       "more, and every other value writes more pieces too"},
      {"/mid2seq/countme.mid", Unlike::ScalePerTempo,
       "three tempos set 19 times: the only values at which the notes of 1472.4 ms and 1621.6 ms are whole ms, "
       "%D1472 and %D1616 or %D1632, stand at scales 0.3 % apart; one scale for the tune leaves 12.7 ms, one for "
       "each tempo under 0.1 ms"},
      {"/misc/midinote.mid", Unlike::ScalePerTempo,
       "two tempos over MMA's random timing, written %D2016 for 2000 ms (0.8 % slow) and %D2976 for 3000 (0.8 % "
       "fast); one scale for the tune leaves 138.5 ms, one for each tempo 2.9 ms. %D3023 or %D3024 for 3000 ms would "
       "hold one scale (3.9, 3.4 ms) with 3 or 5 pieces under a 64th more, %D1984 for 2000 ms (2.9 ms) with one "
       "more; of the values with no more pieces, the nearest leave 6.2 ms"},
      {"/rndset/tempo.mid", Unlike::ScalePerTempo,
       "seven tempos set 13 times over notes of random lengths, at which no value is whole ms: each is written where "
       "its pieces stray least, at scales 0.9956 to 1.0069; one scale for the tune leaves 17.4 ms, one for each "
       "tempo 2.0 ms"},
  };
  std::vector<std::string> files = LinesOf("find /usr/share/doc/mma/examples -name '*.mid' -o -name '*.mid.gz' | sort");
  ASSERT_FALSE(files.empty()) << "mma is not installed (tools/setup.sh installs it)";
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    std::string mid = Path("tune.mid");
    ASSERT_EQ(std::system(("gzip -dcf '" + file + "' > " + mid).c_str()), 0);
    ExpectImportsCleanly(mid, Path("tune.txt"), UnlikeOf(file, unlike));
  }
}

// Every tune of abcmidi's examples through abc2midi: imported, --check clean, and its melody as mido reads it.
TEST_F(ImportProgram, AbcmidiExamplesThroughAbc2midiPlayTheMelodyMidoReadsAtOneTempoScale) {
  const std::vector<Unlike> unlike = {
      {"/drums.abc X:1", Unlike::Everything, "drums alone, which the melody never is", "--channel=10"},
  };
  std::vector<std::string> files = LinesOf("ls /usr/share/doc/abcmidi/examples/*.abc 2>/dev/null");
  ASSERT_FALSE(files.empty()) << "abcmidi is not installed (tools/setup.sh installs it)";
  std::size_t tunes = 0;
  for (const std::string& abc : files) {
    for (const std::string& field : Split(testing::ReadFile(abc), "\n")) {
      if (field.rfind("X:", 0) != 0) continue;
      std::string number = std::to_string(std::atoi(field.c_str() + 2));
      SCOPED_TRACE(abc + " X:" + number);
      std::string mid = Path("tune.mid");
      std::remove(mid.c_str());
      ASSERT_EQ(std::system(("abc2midi " + abc + " " + number + " -o " + mid + " >/dev/null 2>&1").c_str()), 0);
      ++tunes;
      ExpectImportsCleanly(mid, Path("tune.txt"), UnlikeOf(abc + " X:" + number, unlike));
    }
  }
  EXPECT_GT(tunes, files.size());
}

}  // namespace
}  // namespace spieluhr
