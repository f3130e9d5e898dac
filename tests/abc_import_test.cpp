/*
 * Checks the reading of ABC tunes into an ImportedTune: notes with their times and keys, fields,
 * lyrics, warnings with their places, and the errors that end an import. Most tests build a small
 * tune as text, pass it through Import and compare a printed form of the result, such as NoteList,
 * KeyList or WarningList. Some hand the tune on to WriteScore and compare the score text, so they
 * cover both steps in a row. Expected places count lines and columns from 1, which ties them to
 * the exact layout of the text given in.
 */
#include "import/abc_import.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "import/import_error.h"
#include "import/tune_to_score.h"
#include "tests/import_test_util.h"

namespace spieluhr {
namespace {

using testing::KeyList;
using testing::NoteList;
using testing::WarningList;
using testing::WholeNotes;

// Without options the first tune of the text and its first voice are taken.
ImportedTune Import(const std::string& abc, AbcImportOptions options = {}) { return ImportAbc(abc, options); }

/// A tune with the usual header and `header` before its K: line.
std::string Tune(const std::string& body, const std::string& header = "L:1/8\nK:C") {
  return "X:1\n" + header + "\n" + body + "\n";
}

// One row on timing: the music is read under its header, and the notes must come out in the order
// they are played, with repeats written out.
struct TimingCase {
  const char* name;
  std::string header;
  std::string body;
  std::string notes;  // NoteList: KEY@START+LENGTH in whole notes
};

TEST(AbcImport, LengthsRhythmsAndRepeatsComeOutInPlayingOrder) {
  // The L: field is given because a tune without one takes its unit length from the meter.
  const std::string eighth = "L:1/8\nK:C";
  // Key 69 is the A written as a capital. A>B turns two eighths into 3/16 and 1/16, and >> into
  // 7/32 and 1/32. Z2 in 3/4 rests for two bars, 3/2, so the A after it moves from 1/2 to 2. (5
  // means five in the time of two in simple meters, 1/8 * 2/5 = 1/20, and of three in compound
  // ones, 3/40. Inside (7:8:4 a triplet sixteenth lasts 1/16 * 2/3 * 8/7 = 1/21, and the fifth
  // note, e, is outside the group. A 2/4 meter is below 3/4 and gives a unit of 1/16.
  const TimingCase cases[] = {
      {"lengths", eighth, "A2 A/2 A/ A3/2 A// A",
       "69@0+1/4 69@1/4+1/16 69@5/16+1/16 69@3/8+3/16 69@9/16+1/32 69@19/32+1/8"},
      {"octaves", "L:1/4\nK:C", "C, C c c' c'' B,,", "48@0+1/4 60@1/4+1/4 72@1/2+1/4 84@3/4+1/4 96@1+1/4 47@5/4+1/4"},
      {"broken rhythm", eighth, "A>B A<B A>>B",
       "69@0+3/16 71@3/16+1/16 69@1/4+1/16 71@5/16+3/16 69@1/2+7/32 71@23/32+1/32"},
      {"chained broken rhythm is taken in pairs, 3:1:3:1", eighth, "A>B>c>d A>B<c",
       "69@0+3/16 71@3/16+1/16 72@1/4+3/16 74@7/16+1/16 69@1/2+3/16 71@11/16+1/16 72@3/4+1/8"},
      {"rests, bar rests, invisible rests", "M:3/4\nL:1/8\nK:C", "A z2 A Z2 A x A",
       "69@0+1/8 69@3/8+1/8 69@2+1/8 69@9/4+1/8"},
      {"triplet", eighth, "(3ABc d", "69@0+1/12 71@1/12+1/12 72@1/6+1/12 74@1/4+1/8"},
      {"tuplet p:q:r", eighth, "(3:2:2AB c", "69@0+1/12 71@1/12+1/12 72@1/6+1/8"},
      {"quintuplet in simple time", "M:4/4\nL:1/8\nK:C", "(5ABcde",
       "69@0+1/20 71@1/20+1/20 72@1/10+1/20 74@3/20+1/20 76@1/5+1/20"},
      {"quintuplet in compound time", "M:6/8\nL:1/8\nK:C", "(5ABcde",
       "69@0+3/40 71@3/40+3/40 72@3/20+3/40 74@9/40+3/40 76@3/10+3/40"},
      {"a triplet inside a septuplet takes its share of the septuplet's time", eighth, "(7:8:4(3A/B/c/ d/ e",
       "69@0+1/21 71@1/21+1/21 72@2/21+1/21 74@1/7+1/14 76@3/14+1/8"},
      {"alternating meters: the first gives the unit length", "M:2/4 3/4\nK:C", "A", "69@0+1/16"},
      {"blocks of text and lines of decorations hold no music", eighth,
       "A\n%%begintext\nBeneath the music, a text.\n%%endtext\nB\nd: !p! !f!", "69@0+1/8 71@1/8+1/8"},
      {"ties join, also over a bar; a tie to another pitch does not", eighth, "A2-A2 B-|B c-d",
       "69@0+1/2 71@1/2+1/4 72@3/4+1/8 74@7/8+1/8"},
      {"a chord lasts as its first note times its own length", eighth, "[CE]2 [C2E] [CE]/",
       "64@0+1/4 64@1/4+1/4 64@1/2+1/16"},
      {"grace notes, decorations, slurs and chord symbols take no time", eighth,
       "{g}A !trill!B \"Am\"c (de) .f ~g TA HB +fermata+c",
       "69@0+1/8 71@1/8+1/8 72@1/4+1/8 74@3/8+1/8 76@1/2+1/8 77@5/8+1/8 79@3/4+1/8 69@7/8+1/8 71@1+1/8 "
       "72@9/8+1/8"},
      {"continuations, comments and directives", eighth, "AB \\\n%%MIDI program 3\n% a remark\ncd % and one here",
       "69@0+1/8 71@1/8+1/8 72@1/4+1/8 74@3/8+1/8"},
      {"repeat", eighth, "|:AB:|c", "69@0+1/8 71@1/8+1/8 69@1/4+1/8 71@3/8+1/8 72@1/2+1/8"},
      {"first and second ending", eighth, "|:A|1B:|2c|]", "69@0+1/8 71@1/8+1/8 69@1/4+1/8 72@3/8+1/8"},
      {"endings written [1 [2", eighth, "|:A [1B:| [2c|]", "69@0+1/8 71@1/8+1/8 69@1/4+1/8 72@3/8+1/8"},
      {"a repeat with no start goes back to the beginning", eighth, "AB:|c",
       "69@0+1/8 71@1/8+1/8 69@1/4+1/8 71@3/8+1/8 72@1/2+1/8"},
      {"the double colon ends one repeat and starts the next", eighth, "AB::cd:|",
       "69@0+1/8 71@1/8+1/8 69@1/4+1/8 71@3/8+1/8 72@1/2+1/8 74@5/8+1/8 72@3/4+1/8 74@7/8+1/8"},
      {"after a repeat the next goes back only to its end", eighth, "A|:B:|c:|",
       "69@0+1/8 71@1/8+1/8 71@1/4+1/8 72@3/8+1/8 72@1/2+1/8"},
      {"a repeat with no start goes back to the last double bar, written || [| or |]", eighth, "A||B:|c[|d:|e|]f:|",
       "69@0+1/8 71@1/8+1/8 71@1/4+1/8 72@3/8+1/8 74@1/2+1/8 74@5/8+1/8 76@3/4+1/8 77@7/8+1/8 77@1+1/8"},
      {"parts played in the order of P:", "P:(AB)2\nL:1/8\nK:C", "P:A\nC\nP:B\nD",
       "60@0+1/8 62@1/8+1/8 60@1/4+1/8 62@3/8+1/8"},
      {"unit length from the meter", "M:2/4\nK:C", "A", "69@0+1/16"},
  };
  for (const TimingCase& c : cases) {
    // The whole list is compared as one string, so a missing, extra or shifted note fails the row.
    EXPECT_EQ(NoteList(Import(Tune(c.body, c.header))), c.notes) << c.name;
  }
}

// One row on pitch: only the keys are compared, so lengths do not matter here. The chord voice
// says which note of a chord is kept and is the top one unless a row names another.
struct PitchCase {
  const char* name;
  std::string header;
  std::string body;
  std::string keys;
  ChordVoice voice = ChordVoice::Top;
};

TEST(AbcImport, PitchesFollowKeyBarAccidentalsAndChordVoice) {
  // In the first row ^F gives 66 and holds for the next F but not for f, an octave up, which stays
  // 77; after the bar line F is 65 again. D phrygian has B and E flat, and the added ^F raises F
  // alone, giving 63 66 70. A microtone counts only its whole semitones: a half flat leaves e at
  // 76, and ^3/2c is 72 + 1 = 73. Top and bottom go by pitch, so [G,CE] gives 64 or 55, while last
  // goes by the written order.
  const PitchCase cases[] = {
      {"an accidental lasts the bar in its octave", "L:1/4\nK:C", "^F F f | F _B B =B __B ^^C",
       "66 66 77 65 70 70 71 69 62"},
      {"a natural against the key", "K:G", "F =F f F", "66 65 78 65"},
      {"mode and explicit accidental", "K:Dphr ^F", "EFB", "63 66 70"},
      {"minor with a sharp tonic", "K:F#m", "FCGA", "66 61 68 69"},
      {"flat major", "K:Bb", "BEA", "70 63 69"},
      {"mixolydian", "K:Ebmix", "BEADG", "70 63 68 61 67"},
      {"minor and major of one tonic", "K:Am", "G [K:A] G", "67 68"},
      {"exp gives only the accidentals written", "K:D exp ^f", "FC", "66 60"},
      {"no key; the pipes' key", "K:none", "F [K:HP] FCG", "65 66 61 67"},
      {"an accidental carries over a tie into the next bar", "K:C", "^F-|F F", "66 65"},
      {"a microtone sounds as the semitones it holds", "K:C", "_/e e ^3/2c", "76 76 73"},
      {"top of a chord", "K:C", "[CEG] [G,CE]", "67 64"},
      {"bottom of a chord", "K:C", "[CEG] [G,CE]", "60 55", ChordVoice::Bottom},
      {"last note of a chord", "K:C", "[CEG] [G,EC]", "67 60", ChordVoice::Last},
  };
  for (const PitchCase& c : cases) {
    AbcImportOptions options;
    options.chordVoice = c.voice;
    EXPECT_EQ(KeyList(Import(Tune(c.body, c.header), options)), c.keys) << c.name;
  }
}

// Letters use the German names, where 'h' with -1 is B flat. The spelling is kept beside the key
// number so that the score can show F sharp and not G flat.
TEST(AbcImport, SpellingIsTheLetterAsWritten) {
  ImportedTune t = Import(Tune("^F _B B ^^C", "K:C"));
  // The checks below index four notes, so a shorter list has to end the test here.
  ASSERT_EQ(t.notes.size(), 4u);
  EXPECT_EQ(t.notes[0].spelling.letter, 'f');
  EXPECT_EQ(t.notes[0].spelling.accidental, 1);
  EXPECT_EQ(t.notes[1].spelling.letter, 'h');
  EXPECT_EQ(t.notes[1].spelling.accidental, -1);
  // The plain B still sounds flat from the mark before it, yet its letter is the same 'h'.
  EXPECT_EQ(t.notes[2].spelling.letter, 'h');
  EXPECT_EQ(t.notes[3].spelling.letter, 0);  // a double sharp is left to the writer
  EXPECT_EQ(t.notes[1].place.line, 3u);
  // The place of a note is that of its accidental: in "^F _B" the underscore is the fourth
  // character.
  EXPECT_EQ(t.notes[1].place.column, 4u);
}

TEST(AbcImport, HeaderGivesTitleComposerMeterTempoAndKey) {
  // Only the first of the two T: lines becomes the title. No L: is given, and 6/8 is not below
  // 3/4, so the A lasts 1/8.
  ImportedTune t = Import("X:3\nT:Title\nT:Second title\nC:Trad\nM:6/8\nQ:3/8=40\nK:Dm\nA\n");
  EXPECT_EQ(t.title, "Title");
  EXPECT_EQ(t.composer, "Trad");
  EXPECT_EQ(t.origin, "tune X:3");
  EXPECT_EQ(t.ticksPerQuarter, kAbcTicksPerQuarter);
  ASSERT_EQ(t.meters.size(), 1u);
  EXPECT_EQ(t.meters[0].numerator, 6);
  EXPECT_EQ(t.meters[0].denominator, 8);
  ASSERT_EQ(t.tempos.size(), 1u);
  // A beat of 3/8 at 40 a minute lasts 1.5 seconds, which is one second for each of its one and a
  // half quarters.
  EXPECT_EQ(t.tempos[0].microsecondsPerQuarter, 1000000u);  // 40 dotted quarters a minute
  ASSERT_EQ(t.keys.size(), 1u);
  EXPECT_EQ(t.keys[0].fifths, -1);
  EXPECT_TRUE(t.keys[0].minor);
  EXPECT_EQ(NoteList(t), "69@0+1/8");
  EXPECT_EQ(WholeNotes(t.endTick, t.ticksPerQuarter), "1/8");

  struct TempoCase {
    const char* q;
    uint32_t microseconds;
  };
  // A bare number counts quarters: 60 / 80 is 0.75 seconds. Several fractions add up to one beat,
  // so 1/8 1/4=40 is again 3/8 at 40 a minute. Text beside the numbers does not disturb them, and
  // 90 a minute is rounded up to 666667.
  const TempoCase tempos[] = {{"1/4=120", 500000},
                              {"80", 750000},
                              {"\"Allegro\" 1/4=90", 666667},
                              {"1/8 1/4=40", 1000000}};
  for (const TempoCase& c : tempos) {
    ImportedTune q = Import(Tune("A", std::string("Q:") + c.q + "\nK:C"));
    ASSERT_EQ(q.tempos.size(), 1u) << c.q;
    EXPECT_EQ(q.tempos[0].microsecondsPerQuarter, c.microseconds) << c.q;
  }
  // A tempo given only in words sets no speed, so no tempo event is made.
  EXPECT_TRUE(Import(Tune("A", "Q:\"Allegro\"\nK:C")).tempos.empty());
  ImportedTune cut = Import(Tune("A", "M:C|\nK:C"));
  ASSERT_EQ(cut.meters.size(), 1u);
  EXPECT_EQ(cut.meters[0].numerator, 2);
  EXPECT_EQ(cut.meters[0].denominator, 2);
}

TEST(AbcImport, InlineFieldsChangeKeyLengthMeterAndTempoWhereTheyStand) {
  // The first C lasts 1/8 under the default header. C and F then take 1/4 each, so the meter
  // changes at 5/8, and the bar rest Z of the new 3/4 meter lasts until 11/8, where the tempo
  // changes.
  ImportedTune t = Import(Tune("C [L:1/4] C [K:G] F [M:3/4] Z [Q:1/4=60] C"));
  EXPECT_EQ(NoteList(t), "60@0+1/8 60@1/8+1/4 66@3/8+1/4 60@11/8+1/4");
  // Index 0 is the key of the header, index 1 the change inside the music.
  ASSERT_EQ(t.keys.size(), 2u);
  EXPECT_EQ(WholeNotes(t.keys[1].tick, t.ticksPerQuarter), "3/8");
  EXPECT_EQ(t.keys[1].fifths, 1);
  ASSERT_EQ(t.meters.size(), 1u);
  EXPECT_EQ(WholeNotes(t.meters[0].tick, t.ticksPerQuarter), "5/8");
  ASSERT_EQ(t.tempos.size(), 1u);
  EXPECT_EQ(WholeNotes(t.tempos[0].tick, t.ticksPerQuarter), "11/8");
  EXPECT_EQ(t.tempos[0].microsecondsPerQuarter, 1000000u);
}

TEST(AbcImport, TuneIsChosenByItsNumberAndFileHeaderAppliesToAll) {
  // The L: line stands before the first X: and so applies to both tunes, whose single notes each
  // last a quarter. The free text lies outside them.
  const std::string file = "L:1/4\n\nX:1\nT:One\nK:C\nC\n\nfree text between tunes\n\nX:2\nT:Two\nK:C\nD\n";
  EXPECT_EQ(Import(file).title, "One");
  EXPECT_EQ(NoteList(Import(file)), "60@0+1/4");
  AbcImportOptions second;
  second.tune = "2";
  // A source name is put in front of the tune number in the origin; without one the origin names
  // the tune alone.
  second.sourceName = "tunes.abc";
  ImportedTune t = Import(file, second);
  EXPECT_EQ(t.title, "Two");
  EXPECT_EQ(t.origin, "tunes.abc, tune X:2");
  EXPECT_EQ(NoteList(t), "62@0+1/4");
}

// An X: number of any length is the tune's name as written (leading zeros aside), and chooses it.
TEST(AbcImport, EveryTuneNumberAFileHoldsIsShownAndChosenAsWritten) {
  // The first number is far beyond 64 bits, so it can only be kept and compared as text.
  const std::string file =
      "X:99999999999999999999999\nT:Big\nK:C\nC\n\nX:007\nT:Seven\nK:C\nD\n\nX:0\nT:Zero\nK:C\nE\n";
  // Leading zeros are dropped on both sides, so "7" finds X:007 and "000" finds X:0. The last row
  // differs from the big number only in its final digit, which rounding to a floating-point value
  // would hide.
  const struct {
    std::optional<std::string> wanted;
    std::string title;  ///< empty when there is no such tune
    // For a row without a title this is the message of the error instead.
    std::string origin;
  } cases[] = {
      {std::nullopt, "Big", "tune X:99999999999999999999999"},
      {"99999999999999999999999", "Big", "tune X:99999999999999999999999"},
      {"0099999999999999999999999", "Big", "tune X:99999999999999999999999"},
      {"7", "Seven", "tune X:7"},
      {"0", "Zero", "tune X:0"},
      {"000", "Zero", "tune X:0"},
      {"9999999999", "", "no tune X:9999999999 in this file"},
      {"99999999999999999999998", "", "no tune X:99999999999999999999998 in this file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted.value_or("none"));
    AbcImportOptions options;
    options.tune = c.wanted;
    if (c.title.empty()) {
      try {
        Import(file, options);
        // Reached only when no error was thrown, which would otherwise pass unnoticed.
        ADD_FAILURE() << "imported";
      } catch (const ImportError& error) {
        // The expected side is a std::string, so the texts are compared and not the pointers.
        EXPECT_EQ(error.what(), c.origin);
      }
      continue;
    }
    ImportedTune t = Import(file, options);
    EXPECT_EQ(t.title, c.title);
    EXPECT_EQ(t.origin, c.origin);
  }
}

TEST(AbcImport, VoiceIsChosenByIdOrNameAndMusicBeforeAnyVoiceIsTheFirst) {
  // Both voices are declared in the header with an id and a name, and their music alternates, the
  // last change of voice being an inline field in the middle of a line.
  const std::string tune =
      "X:1\nL:1/4\nV:S name=\"Soprano\"\nV:A name=\"Alto\"\nK:C\nV:S\nc d\nV:A\nC D\nV:S\ne [V:A] E\n";
  // With no voice asked for, S is taken, put together from its two lines: c d, then e. The inline
  // [V:A] sends the final E to the other voice.
  EXPECT_EQ(KeyList(Import(tune)), "72 74 76");
  for (const char* name : {"A", "Alto"}) {
    AbcImportOptions options;
    options.voiceName = name;
    EXPECT_EQ(KeyList(Import(tune, options)), "60 62 64") << name;
  }
  // The notes before V:2 belong to a voice without a declaration, which counts as the first; V:2
  // does not take them over.
  const std::string implicit = "X:1\nK:C\nCD\nV:2\nEF\n";
  EXPECT_EQ(KeyList(Import(implicit)), "60 62");
  AbcImportOptions two;
  two.voiceName = "2";
  EXPECT_EQ(KeyList(Import(implicit, two)), "64 65");

  // Fields after K: but before any music or V: speak for every voice.
  const std::string shared = "X:1\nL:1/4\nK:C\nQ:1/4=60\nK:G\nV:1\nF\nV:2\nF [Q:1/4=90] F\nV:1\n[Q:1/4=30] F\n";
  // F sounds as F sharp, 66, because K:G stands before the first V: and so holds for voice 2.
  ImportedTune second = Import(shared, two);
  EXPECT_EQ(KeyList(second), "66 66");
  // The shared 60 and this voice's own 90 are both there. The 30 set later in voice 1 must not
  // show up, as each voice has its own tempo changes from its first V: on.
  ASSERT_EQ(second.tempos.size(), 2u);
  EXPECT_EQ(second.tempos[0].microsecondsPerQuarter, 1000000u);
  EXPECT_EQ(second.tempos[1].microsecondsPerQuarter, 666667u);
}

TEST(AbcImport, LyricsBecomeTextsAtTheirLineOneVerseEachTimeItPlays) {
  // The two w: lines are verses under the same notes, and the repeat plays those notes twice. Four
  // quarters make the first pass one whole note long, so the second verse starts at 1.
  ImportedTune t = Import("X:1\nL:1/4\nK:C\n|:CD|\nw:hel-lo you\nw:sec-ond ~ verse\nEF:|\n");
  ASSERT_EQ(t.texts.size(), 2u);
  EXPECT_EQ(t.texts[0].text, "hello you");
  EXPECT_EQ(t.texts[0].tick, 0u);
  EXPECT_EQ(t.texts[1].text, "second verse");
  EXPECT_EQ(WholeNotes(t.texts[1].tick, t.ticksPerQuarter), "1");
}

TEST(AbcImport, LyricsAndTheTunesOwnBarLinesReachTheScore) {
  // Bars as the tune draws them, short and long ones too, and repeats played out, each on a line.
  ImportedTune t = Import("X:1\nT:Lied\nM:3/4\nL:1/4\nQ:1/4=120\nK:C\n|CDE|FG|ABcd|\nw:la la la\n|:E2:|\n");
  ASSERT_EQ(t.texts.size(), 1u);
  EXPECT_TRUE(t.texts[0].lyric);
  std::vector<ImportWarning> warnings;
  // Bars are parted by two spaces, and each pass of the repeat gets a line of its own. 120
  // quarters a minute are 500 ms each, so a whole note is 2000 ms, the number after %D.
  EXPECT_EQ(WriteScore(t, warnings),
            "% Lied\r\n% tune X:1\r\n% la la la\r\n%D2000\r\nc4 d4 e4  f4 g4  a4 h4 c'4 d'4\r\ne2\r\ne2\r\n%E\r\n");
}

TEST(AbcImport, WhatIsOutsideTheSubsetIsWarnedWithItsPlaceAndTheImportGoesOn) {
  // The overlay drops the B up to the bar line, J and the unclosed chord are skipped, and the two
  // chords are reduced to F and A, which leaves five notes.
  ImportedTune t = Import("X:1\nK:C\nA & B | J c [CE\nd [DF] [FA] \xc3\xa4\n");
  EXPECT_EQ(KeyList(t), "69 72 74 65 69");
  // Faults of one kind share a line that gives the place of the first and counts the others. The
  // letter outside ASCII takes two bytes in UTF-8, hence one more like it.
  EXPECT_EQ(WarningList(t),
            "3:3: voice overlay '&' is not supported: left out up to the next bar line\n"
            "3:9: symbol 'J' has no meaning without U:: left out\n"
            "3:13: chord not closed with ']': left out\n"
            "4:3: chord reduced to its top note (and 1 more like it)\n"
            "4:13: a byte outside ASCII in the music: left out (and 1 more like it)\n");
}

// These faults throw an ImportError and give no tune, unlike the ones that are only warned of.
TEST(AbcImport, FaultsThatStopTheImportNameTheirPlace) {
  struct Case {
    std::string abc;
    AbcImportOptions options;
    uint32_t line;
    std::string fault;
  };
  AbcImportOptions tune7;
  tune7.tune = "7";
  AbcImportOptions tenor;
  tenor.voiceName = "T";
  const Case cases[] = {
      {"X:1\nT:No key\nCDE\n", {}, 3, "tune has no K: line before its music"},
      {"X:1\nT:Cut short\n", {}, 1, "tune has no K: line"},
      {"X:1\nT:Ends at a blank line\n\nK:C\nC\n", {}, 1, "tune has no K: line"},
      {"T:No tune at all\nK:C\nC\n", {}, 1, "no tune: no line starts with X:"},
      {"X:1\nK:C\nC\n", tune7, 1, "no tune X:7 in this file"},
      {"X:1\nV:S\nV:A\nK:C\nC\n", tenor, 1, "no voice 'T' in this tune (voices: S, A)"},
  };
  for (const Case& c : cases) {
    try {
      ImportAbc(c.abc, c.options);
      // Without this a row that imports without an error would pass.
      ADD_FAILURE() << "no error for " << c.abc;
    } catch (const ImportError& e) {
      EXPECT_EQ(e.what(), c.fault) << c.abc;
      EXPECT_EQ(e.place.line, c.line) << c.abc;
    }
  }
}

TEST(AbcImport, AHeaderFieldContinuedWithABackslashIsJoinedWithAWarning) {
  ImportedTune t = Import("X:1\nT:new fea\\\t% a remark\ntures\nK:C\nA\n");
  EXPECT_EQ(t.title, "new features");
  EXPECT_EQ(KeyList(t), "69");
  EXPECT_EQ(WarningList(t),
            "2:10: a header field continued with '\\' is not standard ABC: joined with the next line\n");
}

TEST(AbcImport, LinesEndInLfCrLfOrALoneCr) {
  const std::string lf = NoteList(Import("X:1\nL:1/8\nK:C\nAB\nc\n"));
  // The result for LF is checked against written-out notes first, so the other two line endings
  // are not merely compared with a result that might be empty.
  EXPECT_EQ(lf, "69@0+1/8 71@1/8+1/8 72@1/4+1/8");
  EXPECT_EQ(NoteList(Import("X:1\r\nL:1/8\r\nK:C\r\nAB\r\nc\r\n")), lf);
  EXPECT_EQ(NoteList(Import("X:1\rL:1/8\rK:C\rAB\rc\r")), lf);
}

TEST(AbcImport, ContentIsRecognisedByItsTuneHeader) {
  // The version line is enough without any tune after it.
  EXPECT_TRUE(LooksLikeAbc("%abc-2.1\n"));
  EXPECT_TRUE(LooksLikeAbc("% a collection\n\nX: 12\nT:x\n"));
  // A score in the program's own notation may also start with a percent sign, so a remark proves
  // nothing.
  EXPECT_FALSE(LooksLikeAbc("% Ode an die Freude\r\nc4 d4 e4\r\n"));
  // X: counts only with a number behind it.
  EXPECT_FALSE(LooksLikeAbc("X:\nK:C\n"));
}

// Values beyond what the notation holds: every note left out and every tempo capped is told with its
// place, and what the notation can hold is kept.
TEST(AbcImport, ExtremeValuesAreWarnedOfWhereTheyChangeTheMusic) {
  // One row runs the import and then the writing of the score, and lists the warnings of both in
  // that order.
  struct Case {
    const char* name;
    std::string header;
    std::string body;
    size_t notes;          ///< imported
    const char* warnings;  ///< of the import and of writing the score
    const char* score;     ///< how the score begins after its text lines
  };
  // A unit length of 1/1000000 is finer than the tick of 1/80640, so no note is left. A note of
  // the long tuplet is about 0.1008 ticks; five make 0.504, which rounds to one tick, and this
  // fits the fifth note, at column 20, being the one kept. At 30 seconds a quarter a whole note
  // lasts 120000 ms; the score says %D30000 instead and makes the notes four times as long, so an
  // eighth becomes a half note.
  const Case cases[] = {
      {"a unit length too short for the tick grid", "L:1/99999999999\nK:C", "ABcd", 0,
       "2:5: unit length 1/99999999999: a number above 1000000 taken as 1000000\n"
       "4:1: note shorter than 1/80640 of a whole note, the finest time kept: left out (and 3 more like it)\n",
       "%D2000\r\n%E"},
      {"a tuplet too short for the tick grid", "L:1/8\nK:C", "(99999:1:99999ABcd efga", 1,
       "4:15: note shorter than 1/80640 of a whole note, the finest time kept: left out (and 6 more like it)\n"
       "4:20: 1 note shorter than a millisecond left out\n",
       "%D2000\r\n%E"},
      {"thirty seconds a quarter", "L:1/8\nQ:1/4=2\nK:C", "AB c4", 3, "", "%D30000\r\na2 h2 c'1 c'1"},
      {"a tempo above a million beats", "L:1/8\nQ:1/4=9999999\nK:C", "AB", 2,
       "3:7: tempo 1/4=9999999: a number above 1000000 taken as 1000000\n"
       "5:1: tempo faster than a whole note a millisecond: written as %D1\n"
       "5:1: 2 notes shorter than a millisecond left out\n",
       "%D1\r\n%E"},
      {"beats finer than the tick grid", "L:1/8\nQ:1/999983 1/999979 1/999961=60\nK:C", "AB", 2,
       "3:3: lengths too fine for the tick grid were rounded\n", "%D"},
      {"a quarter longer than 71 minutes", "L:1/4\nQ:1/1000000=1\nK:C", "A", 1,
       "3:3: tempo 1/1000000=1: slower than 4294 seconds a quarter, taken as that\n", "%D16777\r\na1 a1 a1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportedTune tune = Import(Tune(c.body, c.header));
    EXPECT_EQ(tune.notes.size(), c.notes);
    // WriteScore is given the import's warnings and adds its own to them.
    std::vector<ImportWarning> warnings = tune.warnings;
    const std::string score = WriteScore(tune, warnings);
    // Put back into the tune because WarningList prints the warnings a tune holds.
    tune.warnings = warnings;
    EXPECT_EQ(WarningList(tune), c.warnings);
    // Skips the text lines at the top, so the rows need not repeat them.
    const size_t tempo = score.find("%D");
    ASSERT_NE(tempo, std::string::npos) << score;
    // Compares only as many characters as the row gives, since some scores go on for very many
    // notes.
    EXPECT_EQ(score.substr(tempo, std::string(c.score).size()), c.score) << score;
  }
}

TEST(AbcImport, TheScoreStartsALineAfterEachSectionOfTheSource) {
  // A double bar, a repeat sign and the jump back of a repeat each end a section; a plain bar a bar.
  ImportedTune tune = Import(Tune("CD|EF||GA|:Bc:|d|]", "L:1/4\nK:C"));
  std::vector<ImportWarning> warnings;
  const std::string score = WriteScore(tune, warnings);
  // The + 2 steps over the line end after the tempo, to the first character of the music.
  const size_t music = score.find("\r\n", score.find("%D")) + 2;
  // The plain bar between D and E leaves only two spaces, while the double bar after F starts a
  // new line. The repeated h4 c'4 stands on two lines, one for each pass.
  EXPECT_EQ(score.substr(music), "c4 d4  e4 f4\r\ng4 a4\r\nh4 c'4\r\nh4 c'4\r\nd'4\r\n%E\r\n") << score;
}

TEST(AbcImport, HostileNumbersAndNestingStayBounded) {
  // Huge lengths, tuplets and endings are capped; the tune still comes out in order.
  ImportedTune t = Import(Tune("A99999999999/3 (9999999AB |1-99999999 C :| [2000 D Z99999999 E"));
  // The loop and the last check read from the list, and back() needs at least one note.
  ASSERT_FALSE(t.notes.empty());
  for (size_t i = 1; i < t.notes.size(); ++i) {
    // Each note must start no earlier than the one before it ends. A time that had overflowed and
    // wrapped round would break this order.
    EXPECT_GE(t.notes[i].startTick, t.notes[i - 1].startTick + t.notes[i - 1].lengthTick);
  }
  // The end may lie beyond the last note, since rests after it count too.
  EXPECT_GE(t.endTick, t.notes.back().startTick + t.notes.back().lengthTick);
}

}  // namespace
}  // namespace spieluhr
