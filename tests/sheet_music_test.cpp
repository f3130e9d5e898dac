/*
 * Checks the LilyPond and MusicXML exporters on short scores and on whole tunes. Export plays a
 * score in-process with an exporter listening and returns the finished file with its warnings; the
 * tests then look for fragments in that text. For MusicXML a script also reads the file back, and
 * its lines are compared with those a second listener, NoteLines, took down during the same
 * performance. One test runs the built program instead, to compare exit codes and output.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "export/export_text.h"
#include "export/lilypond_export.h"
#include "export/musicxml_export.h"
#include "tests/run_program.h"
#include "tests/score_runner.h"

namespace spieluhr {
namespace {

using testing::RunScore;

struct Exported {
  std::string file;
  std::vector<std::string> warnings;
};

// Format is the exporter class. Finish comes after the whole performance, since the exporter
// learns of the tune only as a listener, and it adds its warnings to the list. An empty meter
// takes the bars from the score's lines.
template <typename Format>
Exported Export(const std::string& score, const std::string& meter = {}) {
  Format exporter(ExportOptions{"-", "out", meter, {}});
  RunScore(score, {}, PlayerConfig{.listeners = {&exporter}});
  Exported e;
  e.file = exporter.Finish(e.warnings);
  return e;
}

// The staff's music with runs of blanks and line ends as one blank: what the tests compare.
std::string Music(const std::string& ly) {
  // The text must hold both marks, as neither search is checked. The 12 is the length of the first
  // mark, so the music starts right after its brace.
  std::size_t from = ly.find("\\new Staff {");
  std::size_t to = ly.rfind("\\bar \"|.\"");
  std::string music;
  for (char c : ly.substr(from + 12, to - from - 12)) {
    bool blank = c == ' ' || c == '\n';
    // A blank at the very start is kept too, so the result may begin with one.
    if (!blank || music.empty() || music.back() != ' ') music.push_back(blank ? ' ' : c);
  }
  return music;
}

// The expected music is only a fragment, so one score can stand in several cases, each looking at
// another part.
struct MusicCase {
  const char* score;
  const char* meter;
  const char* music;  ///< a part of the staff's music, blanks as Music gives them
};

TEST(SheetMusic, NotesBecomeValuesDotsTupletsAndSpelledPitches) {
  // A twelfth is an eighth at 2/3 of its length, hence the 3/2 tuplets. With a meter, notes are
  // cut at the bar: in 3/4, two thirds of a whole note leave 1/12 of the bar, a tuplet eighth, so
  // the third c3 is that eighth tied to a dotted quarter, 1/12 + 1/4 = 1/3. Rests are cut the same
  // way but without ties: p1. after d4 in 2/4 becomes r4, r2, r2 and r4.
  const MusicCase cases[] = {
      {"c4 d4. e8 f2 g1 a0 h p4 p8.", "",
       "c'4 d'4. e'8 f'2 \\bar \"\" g'1 \\bar \"\" a'1 \\bar \"\" b'1 \\bar \"\" r4 r8."},
      {"ais4 as4 ass4 es4 b4 h4 h:4 ces4 eis4", "",
       "ais'4 as'4 as'4 es'4 \\bar \"\" bes'4 b'4 b'4 ces'4 \\bar \"\" eis'4"},
      {"c''4 c,,4 + c4 - - c4", "", "c'''4 c,4 c''4 c4"},
      {"%#f %#c f4 f:4 c4 cis4", "", "\\key d \\major \\omit Staff.TimeSignature"},
      {"%#f %#c f4 f:4 c4", "", "fis'4 f'4 cis'4"},
      {"%Bh h4 h:4 b4", "", "\\key f \\major"},
      {"%Bh h4 h:4 b4", "", "bes'4 b'4 bes'4"},
      {"%#g g4", "", "\\key c #`((0 . 0) (1 . 0) (2 . 0) (3 . 0) (4 . ,SHARP) (5 . 0) (6 . 0)) "},
      {"c12 c12 c12 c6 c6 c6", "", "\\tuplet 3/2 { c'8 c'8 c'8 } \\tuplet 3/2 { c'4 c'4 c'4 }"},
      {"c5 c5 c5 c5 c5 c7", "", "\\tuplet 5/4 { c'4 c'4 c'4 c'4 c'4 } \\tuplet 7/4 { c'4 }"},
      {"c3. c6. c24 c24 c24 c6 c6 c6", "", "\\tuplet 3/2 { c'2. c'4. c'16 c'16 c'16 c'4 } \\tuplet 3/2 { c'4 c'4 }"},
      {"c4 d4\r\ne4\r\n\r\nf2", "",
       "c'4 d'4 | \\set Timing.measureLength = #(ly:make-moment 1/4) e'4 | "
       "\\set Timing.measureLength = #(ly:make-moment 1/2) f'2"},
      {"c2 d2 e2 f4", "3/4", "\\time 3/4 \\tempo 4 = 120 c'2 d'4~ | d'4 e'2 | f'4"},
      {"c1. d4 p1.", "2/4", "c'2~ | c'2~ | c'2 | d'4 r4 | r2 | r2 | r4"},
      {"c3 c3 c3 d3", "3/4", "\\tuplet 3/2 { c'2 c'2 c'8~ } | \\tuplet 3/2 { c'4. d'2 }"},
      {"c2 c2 c2 c2 c2 c2", "", "(ly:make-moment 3/1) c'2 c'2 \\bar \"\" c'2 c'2 \\bar \"\" c'2 c'2"},
  };
  for (const MusicCase& c : cases) {
    SCOPED_TRACE(c.score);
    Exported ly = Export<LilyPondExporter>(c.score, c.meter);
    EXPECT_NE(Music(ly.file).find(c.music), std::string::npos) << Music(ly.file);
    // Each of these values can be written exactly, so rounding even one of them would show here.
    EXPECT_EQ(ly.warnings.size(), 0u);
  }
}

// The nearest value is by length: 31. lasts 3/62 of a whole note, next to 3/64 for a dotted 32nd.
// Like warnings are gathered into one with a count and the first place, so four rounded notes give
// three warnings.
TEST(SheetMusic, ValuesNoTupletHoldsAreRoundedWithAWarning) {
  Exported ly = Export<LilyPondExporter>("c17 c17 c256 c31.");
  EXPECT_NE(Music(ly.file).find("c'16 c'16 c'128 c'32."), std::string::npos) << Music(ly.file);
  ASSERT_EQ(ly.warnings.size(), 3u);
  EXPECT_EQ(ly.warnings[0],
            "a note of value 17 written as a 16th note, the nearest value: 2 times, first at line 1, column 1");
  EXPECT_EQ(ly.warnings[1], "a note of value 256 written as a 128th note, the nearest value (line 1, column 9)");
  EXPECT_EQ(ly.warnings[2], "a note of value 31. written as a dotted 32nd note, the nearest value (line 1, column 14)");
}

TEST(SheetMusic, OctavesBeyondTheStaffAreMovedWithAWarning) {
  // A plain c is in octave 4, so six marks ask for octave 10. It is written in octave 9, and the
  // note after it is not moved.
  Exported ly = Export<LilyPondExporter>("c''''''4 c4");
  EXPECT_NE(Music(ly.file).find("c''''''4 c'4"), std::string::npos) << Music(ly.file);
  ASSERT_EQ(ly.warnings.size(), 1u);
  EXPECT_EQ(ly.warnings[0], "a note beyond octaves 0 to 9 written in the nearest of them (line 1, column 1)");
}

TEST(SheetMusic, ClefIsTheOneWithFewestLedgerLines) {
  // The last case has no pitch to judge by and gets the treble clef.
  const std::pair<const char*, const char*> cases[] = {
      {"g4 a4 c'4", "\\clef \"treble\""},
      {"c,4 d,4 g,,4", "\\clef \"bass\""},
      {"g,4 a,4 c4 e4 f4", "\\clef \"treble\""},
      {"c,4 e,4 g,4 c4 f4 c,4 d,4", "\\clef \"treble_8\""},
      {"p4", "\\clef \"treble\""},
  };
  for (const auto& [score, clef] : cases) {
    SCOPED_TRACE(score);
    EXPECT_NE(Export<LilyPondExporter>(score).file.find(clef), std::string::npos);
  }
}

TEST(SheetMusic, TempoMarksRoundTheQuarterAndShowTheExactValue) {
  // The number after %D is the length of a whole note in ms, so the quarters in a minute are
  // 240000 divided by it: 1600 gives 150, and 2200 gives 109.09, which is rounded with the exact
  // value beside it. Only the last of several tempos before a note counts, and one equal to the
  // current tempo writes nothing. 40000 wraps round in 16 signed bits to 40000 - 65536 = -25536.
  const std::pair<const char*, const char*> cases[] = {
      {"c4", "\\tempo 4 = 120 \\set Timing.measureLength = #(ly:make-moment 1/4) c'4"},
      {"%D1600 c4", "\\tempo 4 = 150 \\set"},
      {"%D2200 c4", "\" = 109 (109.09)\""},
      {"%D1000 %D3200 c4", "\\tempo 4 = 75 \\set"},
      {"c4 %D2000 d4", "c'4 d'4"},
      {"c4 %D1000 d4 %D1000 e4", "c'4 \\tempo 4 = 240 d'4 e'4"},
      {"%D0 c4", "c'4^\"whole note = 0 ms\""},
      {"c4 %D40000 d4", "d'4^\"whole note = -25536 ms\""},
  };
  for (const auto& [score, music] : cases) {
    SCOPED_TRACE(score);
    std::string ly = Export<LilyPondExporter>(score).file;
    EXPECT_NE(Music(ly).find(music), std::string::npos) << Music(ly);
  }
  // A whole note of 0 ms has no number of beats in a minute, so it must appear as text alone.
  EXPECT_EQ(Export<LilyPondExporter>("%D0 c4").file.find("\\tempo"), std::string::npos);
}

TEST(SheetMusic, TextLinesStandAboveTheStaffAndTheFirstIsTheTitle) {
  std::string ly = Export<LilyPondExporter>(
                       "% Titel \"eins\" \\ zwei\r\n% Vorwort\r\nc4 % Mitte\r\n%H415 d4\r\n% Schluss\r\n% Zuletzt\r\n")
                       .file;
  // Quotes and backslashes are escaped, as they would otherwise end the LilyPond string or change
  // its meaning.
  EXPECT_NE(ly.find("title = \"Titel \\\"eins\\\" \\\\ zwei\""), std::string::npos) << ly;
  EXPECT_NE(ly.find("\\markup \"Vorwort\"\n"), std::string::npos) << ly;
  // Text met between notes is held until the next note and stands above it; text after the last
  // note goes to the end mark.
  EXPECT_NE(Music(ly).find("c'4 | d'4^\"a' = 415 Hz\"^\"Mitte\""), std::string::npos) << Music(ly);
  EXPECT_NE(Music(ly).find("\\textEndMark \\markup \\column { \"Schluss\" \"Zuletzt\" }"), std::string::npos);

  // Commands ahead of the text do not cost it its place as title; only a note does, as the next
  // score shows.
  std::string afterCommands = Export<LilyPondExporter>("%D1600 %#f\r\n% Titel\r\nc4").file;
  EXPECT_NE(afterCommands.find("title = \"Titel\""), std::string::npos);

  std::string untitled = Export<LilyPondExporter>("c4\r\n% Nachher\r\nd4\r\n").file;
  EXPECT_EQ(untitled.find("title"), std::string::npos);
  EXPECT_NE(Music(untitled).find("d'4^\"Nachher\""), std::string::npos);
}

TEST(SheetMusic, TextIsUtf8WhateverTheScoreHolds) {
  // Bytes that form no valid UTF-8 are taken as Latin-1, one character each: a lone c3 becomes c3
  // 83. Control characters, the tab among them, become U+FFFD, which is ef bf bd; so does the 80
  // at the end of the surrogate, a control character in Latin-1.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"H\xe4nschen", "H\xc3\xa4nschen"},                // Latin-1
      {"H\xc3\xa4nschen", "H\xc3\xa4nschen"},            // UTF-8 already
      {"\xe2\x82\xac 5", "\xe2\x82\xac 5"},              // three bytes
      {"\xc3", "\xc3\x83"},                              // a sequence cut short
      {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xef\xbf\xbd"},  // a surrogate is no character
      {"a\tb\x7f",
       "a\xef\xbf\xbd"
       "b\xef\xbf\xbd"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(TextAsUtf8(in), out) << in;
}

TEST(SheetMusic, MusicXmlShowsAccidentalsTheKeyAndBarWouldNotGive) {
  std::string xml = Export<MusicXmlExporter>("%#f f:4 f:4 f4 f'4 b4 b4\r\nf:4 f4\r\n").file;
  std::vector<std::string> shown;
  // The step past each hit keeps the search from finding the same note again.
  for (std::size_t at = 0; (at = xml.find("<note>", at)) != std::string::npos; ++at) {
    std::string note = xml.substr(at, xml.find("</note>", at) - at);
    std::size_t accidental = note.find("<accidental>");
    // 12 is the length of the opening tag, so only the accidental's name is left.
    shown.push_back(accidental == std::string::npos
                        ? "-"
                        : note.substr(accidental + 12, note.find("</accidental>") - accidental - 12));
  }
  // The key has F sharp, so f:4 needs a natural, its repetition none, and f4 a sharp again. f'4
  // shows nothing, because the naturals before it were in another octave. The new line starts a
  // new bar, where the key holds afresh and both signs are needed once more.
  EXPECT_EQ(shown, (std::vector<std::string>{"natural", "-", "sharp", "-", "flat", "-", "natural", "sharp"}));
  EXPECT_NE(xml.find("<key><fifths>1</fifths></key>"), std::string::npos);
}

TEST(SheetMusic, MusicXmlKeysTiesTupletsAndEscapes) {
  // The triplet eighths need three divisions to a quarter. The dotted half does not fit the 2/4
  // bar and is split into a half of 6 and a quarter of 3, tied.
  std::string xml = Export<MusicXmlExporter>("% A & <B> \"C\"\r\n%#g %Bh c2. c12 c12 c12", "2/4").file;
  EXPECT_NE(xml.find("<work-title>A &amp; &lt;B&gt; &quot;C&quot;</work-title>"), std::string::npos);
  EXPECT_NE(xml.find("<key><key-step>G</key-step><key-alter>1</key-alter><key-step>B</key-step>"
                     "<key-alter>-1</key-alter></key>"),
            std::string::npos);
  EXPECT_NE(xml.find("<time><beats>2</beats><beat-type>4</beat-type></time>"), std::string::npos);
  EXPECT_NE(xml.find("<divisions>3</divisions>"), std::string::npos);
  EXPECT_NE(xml.find("<duration>6</duration><tie type=\"start\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<duration>3</duration><tie type=\"stop\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<time-modification><actual-notes>3</actual-notes><normal-notes>2</normal-notes>"
                     "</time-modification><notations><tuplet type=\"start\" bracket=\"yes\"/>"),
            std::string::npos);
  EXPECT_NE(xml.find("<bar-style>light-heavy</bar-style>"), std::string::npos);
}

TEST(SheetMusic, MusicXmlWithoutMeterHasAHiddenTimeForEachLineLength) {
  std::string xml = Export<MusicXmlExporter>("c4 d4\r\ne4 f4\r\nc12 c12 c12\r\n").file;
  EXPECT_NE(xml.find("<time print-object=\"no\"><beats>1</beats><beat-type>2</beat-type></time>"), std::string::npos);
  // The search starts inside the first hidden time, behind its beats, so it would find only a
  // second one. The second line is as long as the first and must not repeat the time.
  EXPECT_EQ(xml.find("<beats>1</beats><beat-type>2</beat-type>", xml.find("<beat-type>2")), std::string::npos);
  EXPECT_NE(xml.find("<beats>1</beats><beat-type>4</beat-type>"), std::string::npos);
}

// Title and commands alone still have to give a file with a closing bar line or a first measure.
TEST(SheetMusic, ATuneWithoutNotesIsAnEmptyStaff) {
  for (const char* score : {"", "% Nur ein Titel\r\n", "%#f %D1000"}) {
    SCOPED_TRACE(score);
    EXPECT_NE(Export<LilyPondExporter>(score).file.find("\\bar \"|.\""), std::string::npos);
    EXPECT_NE(Export<MusicXmlExporter>(score).file.find("<measure number=\"1\">"), std::string::npos);
  }
}

// The player's own account of the tune: one line per note or rest as the reader prints it back.
class NoteLines final : public PlayListener {
 public:
  // Letters h and b both map to step B, and the alteration tells them apart. The octave is counted
  // from 4, so an unmarked c4 gives "C 0 4 1/4".
  void Note(const NoteEvent& e) override {
    static constexpr char kSteps[] = "CDEFGABB";
    static constexpr std::string_view kLetters = "cdefgahb";
    int alter = e.sounding == Accidental::Sharp ? 1 : e.sounding == Accidental::Flat ? -1 : 0;
    lines.push_back(std::string(1, kSteps[kLetters.find(static_cast<char>(e.letter))]) + " " + std::to_string(alter) +
                    " " + std::to_string(4 + e.octaveMarks + e.octaveShift) + " " + Length(e));
  }
  void Rest(const NoteEvent& e) override { lines.push_back("r " + Length(e)); }
  std::vector<std::string> lines;

 private:
  static std::string Length(const NoteEvent& e) {
    // The doubled denominator takes in the dot without a remainder: a dotted 4 is 3/8, a plain one
    // 2/8.
    Fraction f = MakeFraction(e.dotted ? 3 : 2, 2 * int64_t{e.noteValue});
    return f.den == 1 ? std::to_string(f.num) : std::to_string(f.num) + "/" + std::to_string(f.den);
  }
};

// Rests next to each other as one: a rest across a bar line is two rests, with no tie to say so.
std::vector<std::string> JoinRests(const std::vector<std::string>& lines) {
  std::vector<std::string> joined;
  Fraction rest;
  auto flush = [&] {
    // A sum of 0 means no rest is waiting, so two notes in a row put nothing between them.
    if (rest.num == 0) return;
    joined.push_back(
        "r " + (rest.den == 1 ? std::to_string(rest.num) : std::to_string(rest.num) + "/" + std::to_string(rest.den)));
    rest = Fraction{};
  };
  for (const std::string& line : lines) {
    if (line.rfind("r ", 0) != 0) {
      flush();
      joined.push_back(line);
      continue;
    }
    std::size_t slash = line.find('/');
    // Without a slash the count is still huge, so substr takes the rest of the line, and the
    // denominator is 1.
    int64_t num = std::stoll(line.substr(2, slash - 2));
    int64_t den = slash == std::string::npos ? 1 : std::stoll(line.substr(slash + 1));
    rest = rest + MakeFraction(num, den);
  }
  // A tune that ends in a rest has no note after it to write the sum out.
  flush();
  return joined;
}

// The path stands in single quotes for the shell and must not hold one itself. A line of more than
// 255 characters would come back in pieces.
std::vector<std::string> ReadBack(const std::string& path) {
  std::string command = "python3 " SPIELUHR_TESTS_DIR "/read_musicxml.py '" + path + "'";
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) lines.emplace_back(line, std::strcspn(line, "\n"));
  // A script that fails makes the test fail here, even if it printed some lines first.
  EXPECT_EQ(pclose(pipe), 0) << command;
  return lines;
}

TEST(SheetMusic, MusicXmlReadBackHasEveryPitchAndLengthThePlayerPlayed) {
  std::vector<std::string> scores;
  for (const char* dir : {SPIELUHR_EXAMPLES_DIR, SPIELUHR_TESTS_DIR "/scores"}) {
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.path().extension() == ".txt") scores.push_back(entry.path());
  }
  // Guards against a wrong folder, with which the loop would check little or nothing and still
  // pass.
  ASSERT_GE(scores.size(), 12u);
  std::string folder = testing::MakeTempDir();
  for (const std::string& score : scores) {
    // Without a meter the bars follow the score's lines; 3/4 forces notes across bar lines, so the
    // ties are read back as well.
    for (const char* meter : {"", "3/4"}) {
      SCOPED_TRACE(score + " " + meter);
      MusicXmlExporter xml(ExportOptions{score, "out", meter, {}});
      NoteLines played;
      // Both listeners hear the same performance, so a difference can come only from writing the
      // file or reading it.
      RunScore(testing::ReadFile(score), {}, PlayerConfig{.listeners = {&xml, &played}});
      std::vector<std::string> warnings;
      std::string path = folder + "/tune.musicxml";
      testing::WriteFile(path, xml.Finish(warnings));
      EXPECT_EQ(warnings.size(), 0u);
      ASSERT_GT(played.lines.size(), 5u);
      // Both sides are joined, since the score may have neighbouring rests of its own.
      EXPECT_EQ(JoinRests(ReadBack(path)), JoinRests(played.lines));
    }
  }
  std::filesystem::remove_all(folder);
}

TEST(SheetMusic, AWrongCharacterEndsTheExportAsItEndsPlaying) {
  const std::string score = "c4 x\r\nd4\r\n";
  // Playing without a device gives the exit code and output that both exports must match.
  testing::ProgramRun played = testing::RunSpieluhr({"-d", "none"}, score);
  std::string folder = testing::MakeTempDir();
  struct Format {
    const char* name;
    const char* played;  ///< the note before the wrong character
    const char* unread;  ///< the one after it
  };
  for (auto [name, before, after] :
       {Format{"tune.ly", "c'4", "d'4"}, Format{"tune.musicxml", "<step>C</step>", "<step>D</step>"}}) {
    SCOPED_TRACE(name);
    std::string path = folder + "/" + name;
    testing::ProgramRun exported = testing::RunSpieluhr({"-o", path}, score);
    EXPECT_EQ(exported.exitCode, played.exitCode);
    EXPECT_EQ(exported.out, played.out);
    std::string file = testing::ReadFile(path);
    EXPECT_NE(file.find(before), std::string::npos);
    // The file is still written, but it stops at the wrong character.
    EXPECT_EQ(file.find(after), std::string::npos);
    EXPECT_EQ(testing::RunSpieluhr({"-o", folder + "/missing/" + std::string(name)}, score).exitCode, 73);
  }
  std::filesystem::remove_all(folder);
}

TEST(SheetMusic, EveryPassOfARepeatedScoreStartsFromTheStartValues) {
  LilyPondExporter ly(ExportOptions{"-", "out", {}, {}});
  // The commands stand after the first f, so the second pass must take back key, tempo and pitch
  // before that note: f natural, 120 quarters a minute and 440 Hz. Without this, the first f of
  // the second pass would be written under the values the first pass ended with.
  RunScore("f4 %#f %D1000 %H415 f4\r\n", {}, PlayerConfig{.listeners = {&ly}, .passes = 2});
  std::vector<std::string> warnings;
  std::string music = Music(ly.Finish(warnings));
  EXPECT_NE(music.find("f'4 \\key g \\major \\tempo 4 = 240 fis'4^\"a' = 415 Hz\" | \\key c \\major \\tempo 4 = 120 "
                       "f'4^\"a' = 440 Hz\" \\key g \\major \\tempo 4 = 240 fis'4^\"a' = 415 Hz\""),
            std::string::npos)
      << music;
}

}  // namespace
}  // namespace spieluhr
