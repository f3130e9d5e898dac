/*
 * Checks the ABC text written for a tune in two ways. The table of cases plays short tunes through
 * an EventFeed into an AbcExporter and looks for expected pieces of the text and for the expected
 * warnings. The last test exports a longer tune, has abc2midi turn it into a MIDI file, and
 * compares the notes in that file with those a SoundingNotes listener recorded on their way to the
 * exporter. In both, the feed must be ended before Finish is asked for the text.
 */
#include "export/abc_export.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "music/midi.h"
#include "tests/export_feed.h"
#include "tests/external_tool.h"
#include "tests/run_program.h"

namespace spieluhr {
namespace {

using testing::EventFeed;

// One row of the table: a tune given as calls on the feed, and what its export must hold. The
// meter and the warnings have defaults, so a row that stops after its parts is written without a
// meter and must give no warning.
struct AbcCase {
  const char* name;
  std::function<void(EventFeed&)> tune;
  std::vector<std::string> parts;  ///< each must appear in the file
  std::string meter = "";
  std::vector<std::string> warnings = {};  ///< each must begin one warning, and there are no others
};

// The exporter is built first because the feed holds on to it as its listener. The source path
// "dir/lied.txt" is what the Header case sees as "T:lied", without folder or extension.
std::string Export(const AbcCase& c, std::vector<std::string>& warnings) {
  AbcExporter exporter(ExportOptions{"dir/lied.txt", "lied.abc", c.meter, ""});
  EventFeed feed(exporter);
  c.tune(feed);
  feed.End();
  return exporter.Finish(warnings);
}

class AbcExportCase : public ::testing::TestWithParam<AbcCase> {};

TEST_P(AbcExportCase, WritesWhatTheTuneSays) {
  const AbcCase& c = GetParam();
  std::vector<std::string> warnings;
  std::string abc = Export(c, warnings);
  // A part is found anywhere in the text, so only a part that spans line breaks or bar signs also
  // pins what stands next to what.
  for (const std::string& part : c.parts) EXPECT_NE(abc.find(part), std::string::npos) << part << "\n" << abc;
  // Has to stop the test on a mismatch, because the loop below indexes the expected warnings by
  // the count of the actual ones.
  ASSERT_EQ(warnings.size(), c.warnings.size()) << abc;
  // rfind with position 0 can match only at the start, which makes this a prefix test: a row may
  // leave off the tail of a long warning.
  for (std::size_t i = 0; i < warnings.size(); ++i) EXPECT_EQ(warnings[i].rfind(c.warnings[i], 0), 0u) << warnings[i];
}

using A = Accidental;

// The lambda at the end turns a row's name into the test's name, so names must be unique and made
// of letters, digits or underscores. With L:1/8 a quarter is written with the length 2. A
// reference pitch of 415 Hz lies 12 * log2(415/440), about -1.01 semitones, from 440 and so
// becomes a transposition by -1 with a warning.
INSTANTIATE_TEST_SUITE_P(
    Cases, AbcExportCase,
    ::testing::Values(
        AbcCase{"Header",
                [](EventFeed& f) { f.Note('c', 0, 4); },
                {"X:1\nT:lied\nM:none\nL:1/8\nQ:1/4=120\n%%MIDI program 80\nK:C\nC2 |]\n"}},
        AbcCase{"OctavesAndLetters",
                [](EventFeed& f) {
                  // Octave 0 is the capital letter, octave 1 the small one; commas and apostrophes
                  // go on from there.
                  f.Note('c', -2, 4).Note('c', -1, 4).Note('c', 0, 4).Note('c', 1, 4).Note('c', 2, 4);
                  // Letters are the German ones: 'b' is B flat and 'h' is B. The last plain 'h'
                  // needs its natural sign because B was already marked in this bar.
                  f.Note('b', 0, 4).Note('h', A::Sharp, 0, 4).Note('h', 0, 4);
                },
                {"C,,2 C,2 C2 c2 c'2 _B2 ^B2 =B2 |]"}},
        AbcCase{"ValuesDotsAndTuplets",
                [](EventFeed& f) {
                  // Values are fractions of a whole note: 1 is eight eighths, D8, and the dotted
                  // quarter is three, D3.
                  f.Note('d', 0, 1).Note('d', 0, 2).Note('d', 0, 4, true).Note('d', 0, 16).Note('d', 0, 32);
                  // A value of 3 is 8/3 eighths, which is 4 * 2/3 and so (3:2:1D4; a value of 5 is
                  // 8/5, which is 2 * 4/5 and so (5:4:1D2. The dotted 6 is exactly a quarter and
                  // needs no tuplet.
                  f.Note('d', 0, 3).Note('d', 0, 6).Note('d', 0, 12).Note('d', 0, 5).Note('d', 0, 6, true).Rest(3);
                },
                {"D8 D4 D3 D/2 D/4 (3:2:1D4 (3:2:1D2 (3:2:1D (5:4:1D2 D2 (3:2:1z4 |]"}},
        AbcCase{"KeyByNameAndAccidentalsAgainstIt",
                [](EventFeed& f) {
                  f.Key('f', A::Sharp).Key('c', A::Sharp);
                  f.Note('f', A::Sharp, 0, 4).Note('f', A::None, 0, 4, false, A::Natural).Note('f', A::Sharp, 1, 4);
                  // Without a meter the new line ends the bar, so F sharp goes back to being plain
                  // F under K:D.
                  f.NewLine().Note('f', A::Sharp, 0, 4).Note('c', A::Sharp, 0, 4);
                },
                // Once a letter is marked in a bar every note of it is: tools differ in how far a mark reaches.
                {"K:D\nF2 =F2 ^f2 |\nF2 C2 |]"}},
        AbcCase{"KeyNotCommonAsItsAccidentals",
                [](EventFeed& f) {
                  // A lone E flat is the signature of no common key, so it is spelled out after
                  // K:C. The later changes add to it, and the inline field repeats the whole set.
                  f.Key('e', A::Flat)
                      .Note('e', A::Flat, 0, 4)
                      .Key('h', A::Flat)
                      .Key('a', A::Sharp)
                      .Note('a', A::Sharp, 0, 4);
                },
                {"K:C _e\nE2 [K:C _e ^a _b] A2 |]"}},
        AbcCase{"ALineOfCommandsOnlyMakesNoEmptyBar",
                [](EventFeed& f) { f.Note('c', 0, 4).NewLine().Tempo(1600).NewLine().Note('d', 0, 4); },
                {"K:C\nC2 |\n[Q:1/4=150]\nD2 |]\n"}},
        AbcCase{"MeterBarsAndTiesOverTheBarLine",
                [](EventFeed& f) {
                  // A 3/4 bar holds six eighths. C takes four, so the half note D is split into 2
                  // + 2 with a tie. The line break falls inside the last bar, and there it adds no
                  // bar line.
                  f.Note('c', 0, 2).Note('d', 0, 2).Rest(2).Note('e', 0, 4).NewLine().Note('f', 0, 4, true);
                },
                {"M:3/4\n", "C4 D2- | D2 z4 | E2\nF3 |]"},
                "3/4"},
        AbcCase{"TempoChangesAndOnesQCannotHold",
                [](EventFeed& f) {
                  // Tempos are milliseconds per whole note: 1600 is 400 a quarter, so 150 a
                  // minute. 2200 is 550 a quarter, or 109.09, which is rounded and warned of.
                  f.Tempo(1600).Note('c', 0, 4).Tempo(2200).Note('c', 0, 4).Tempo(2400).Note('c', 0, 4);
                },
                {"Q:1/4=150\n", "C2 [Q:1/4=109] C2 [Q:1/4=100] C2"},
                "",
                {"a tempo of 2200 ms per whole note written as Q:1/4=109 (line 1, column 3)"}},
        AbcCase{"TitleAndTextLines",
                [](EventFeed& f) {
                  // The first text becomes the title and the later ones annotations on the next
                  // note; the last has no note after it and hangs on the spacer y. The percent
                  // sign, which would start a comment in ABC, is replaced by its full-width form.
                  f.Text("Ein \"Lied\" 100% \\ gut")
                      .Text("Vers 1; Lied 2")
                      .Note('c', 0, 4)
                      .Text("Ende")
                      .Note('d', 0, 4)
                      .Text("Schluss");
                },
                {"T:Ein \"Lied\" 100\uFF05 \\ gut\n", "\"^Vers 1\uFF1B Lied 2\"C2 \"^Ende\"D2 \"^Schluss\"y |]"}},
        AbcCase{"ReferencePitchAsTransposition",
                [](EventFeed& f) { f.ReferencePitch(415).Note('a', 0, 4).ReferencePitch(440).Note('a', 0, 4); },
                {"%%MIDI transpose -1\nK:C\nA2\n%%MIDI transpose 0\nA2 |]"},
                "",
                {"the reference pitch a = 415 Hz written as a transposition by -1 semitones"}},
        AbcCase{"SilenceAndNotesOfNoTime",
                [](EventFeed& f) { f.Tempo(3).Note('c', 0, 4).Tempo(2000).ReferencePitch(0).Note('c', 0, 4); },
                {"K:C\n[Q:1/4=120] z2 |]"},
                "",
                {"a note of 0 ms left out", "the reference pitch a = 0 Hz",
                 "a note that sounds as silence written as a rest"}},
        // The bar's rest after 1/13 + 1/11 + 1/17 + 1/19 + 1/7 has an odd part no tuplet can hold.
        AbcCase{"APieceAtABarLineThatNoTupletHolds",
                [](EventFeed& f) {
                  // 1/13 of a whole note is 8/13 of an eighth, hence (13:8:1. The five together
                  // fill about 0.422 of the 0.75 in the bar.
                  for (int value : {13, 11, 17, 19, 7}) f.Note('c', 0, value);
                  // Longer than the 0.328 of a whole note still free, so it has to be cut at the
                  // bar line.
                  f.Note('d', 0, 1);
                },
                {"(13:8:1", "(7:4:1", "|]"},
                "3/4",
                {"a piece of a note at a bar line written as the nearest 64th of an eighth"}}),
    [](const ::testing::TestParamInfo<AbcCase>& info) { return std::string(info.param.name); });

// Notes of a MIDI file as "onset key" lines, onsets rounded to whole ms.
std::vector<std::pair<long, int>> MidiNotes(const std::string& path, std::string& messages) {
  testing::ToolRun run = testing::RunTool("/usr/bin/python3 " SPIELUHR_TESTS_DIR "/midi_notes.py " + path);
  // Kept for the caller to print when the notes do not match.
  messages += run.output;
  std::vector<std::pair<long, int>> notes;
  // Reading stops at the first word that is no number, so a message from the script gives a short
  // list, which the caller's size check reports.
  std::istringstream lines(run.output);
  long onset = 0;
  long end = 0;
  int key = 0;
  int bend = 0;
  while (lines >> onset >> end >> key >> bend) notes.emplace_back(onset, key);
  return notes;
}

// Records the notes it is told of as our MIDI writer would sound them.
class SoundingNotes final : public PlayListener {
 public:
  explicit SoundingNotes(PlayListener& next) : next_(next) {}
  void Note(const NoteEvent& n) override {
    // Notes of no length are not recorded, since the exporter leaves them out as well. The cast
    // drops fractions of a millisecond.
    if (n.durationMs > 0) notes.emplace_back(static_cast<long>(n.atMs), MidiPitchOfTone(n.frequency).key);
    next_.Note(n);
  }
  void Rest(const NoteEvent& n) override { next_.Rest(n); }
  void TempoChanged(const TempoEvent& e) override { next_.TempoChanged(e); }
  void KeySignatureMarked(const KeySignatureEvent& e) override { next_.KeySignatureMarked(e); }
  void ReferencePitchChanged(const ReferencePitchEvent& e) override { next_.ReferencePitchChanged(e); }
  void TextLine(const TextLineEvent& e) override { next_.TextLine(e); }
  void Ended(const EndEvent& e) override { next_.Ended(e); }
  std::vector<std::pair<long, int>> notes;

 private:
  // Not owned: the next listener must outlive this one.
  PlayListener& next_;
};

// Run without a meter and in 3/4, because splitting and tying notes at bar lines must not change
// what sounds. It needs python3 and abc2midi to be installed.
TEST(AbcExport, Abc2midiPlaysTheNotesAtTheirTimes) {
  for (std::string meter : {"", "3/4"}) {
    AbcExporter exporter(ExportOptions{"lied.txt", "lied.abc", meter, ""});
    // The recorder sits between feed and exporter, so both see the same events.
    SoundingNotes sounding(exporter);
    EventFeed feed(sounding);
    feed.Text("Probe").Key('f', A::Sharp).Tempo(1600);
    feed.Note('g', 0, 4)
        .Note('f', A::Sharp, 0, 8)
        .Note('f', A::None, 0, 8, false, A::Natural)
        .Note('e', A::Flat, 1, 4, true);
    // At 1600 ms a whole note, a sixth lasts 266.67 ms, so the onsets in this triplet cannot all
    // be whole milliseconds.
    feed.NewLine()
        .Note('d', 0, 6)
        .Note('d', 0, 6)
        .Note('d', 0, 6)
        .Rest(4)
        .Tempo(2000)
        .Note('c', -1, 2)
        .Note('h', A::Sharp, 0, 4);
    // The closing whole note is longer than a 3/4 bar and must still sound as one note.
    feed.NewLine().Note('a', 2, 16).Note('b', 0, 16).Note('c', 0, 8).Note('c', 0, 1);
    feed.End();
    std::vector<std::string> warnings;
    std::string abc = exporter.Finish(warnings);
    EXPECT_TRUE(warnings.empty());

    std::string dir = testing::MakeTempDir();
    testing::WriteFile(dir + "/lied.abc", abc);
    testing::ToolRun run = testing::RunTool("cd " + dir + " && abc2midi lied.abc -o lied.mid");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // Complaints are looked for in the output too, not only in the exit code.
    EXPECT_EQ(run.output.find("Error"), std::string::npos) << run.output << abc;
    EXPECT_EQ(run.output.find("Warning"), std::string::npos) << run.output << abc;
    std::string messages;
    std::vector<std::pair<long, int>> played = MidiNotes(dir + "/lied.mid", messages);
    // A tied note struck twice would show here as an extra note.
    ASSERT_EQ(played.size(), sounding.notes.size()) << messages << abc;
    for (std::size_t i = 0; i < played.size(); ++i) {
      EXPECT_EQ(played[i].second, sounding.notes[i].second) << i << "\n" << abc;
      // abc2midi counts 480 ticks to the quarter: a few ms off where the tune's ms are whole.
      EXPECT_NEAR(played[i].first, sounding.notes[i].first, 4) << i << "\n" << abc;
    }
    std::system(("rm -rf " + dir).c_str());
  }
}

}  // namespace
}  // namespace spieluhr
