/*
 * Reads ringtone strings with ImportRtttl and checks the resulting notes, title, tempo and
 * warnings, then the errors that stop an import and the test that recognises RTTTL content. Notes
 * and warnings are turned into one string each, so a single comparison covers order, number and
 * content. Faults the reader can step over end up in the tune's warnings, while those that leave
 * no tune are thrown as ImportError with a place.
 */
#include "import/rtttl_import.h"

#include <gtest/gtest.h>

#include <string>

#include "import/import_error.h"
#include "tests/import_test_util.h"

namespace spieluhr {
namespace {

using testing::NoteList;
using testing::WarningList;
using testing::WholeNotes;

ImportedTune Import(const std::string& text) { return ImportRtttl(text, {}); }

TEST(RtttlImport, NotesTakeTheDefaultsAndTheirOwnValuesOctavesAndDots) {
  struct Case {
    const char* name;
    std::string ringtone;
    std::string notes;  // KEY@START+LENGTH in whole notes
  };
  // Rests appear only as gaps. In the first case p fills 5/8 to 7/8, so 8f#. starts at 7/8 and
  // lasts 1/8 + 1/16 = 3/16. With s=s the notes still start 1/8 apart but sound for 1/16, and l=2
  // plays the pair three times in all.
  const Case cases[] = {
      {"values, octaves, sharps, rests and both dot places", "Test:d=4,o=5,b=120:c,8d,e6,p,8f#.,8g6.,32a",
       "72@0+1/4 74@1/4+1/8 88@3/8+1/4 78@7/8+3/16 91@17/16+3/16 81@5/4+1/32"},
      {"the standard's defaults d=4, o=6, b=63", "t::c,p,d", "84@0+1/4 86@1/2+1/4"},
      {"h is b, upper case, blanks and line breaks anywhere", "X: D=2, O=4 :\n  h, C#,\r\n 16 b 5",
       "71@0+1/2 61@1/2+1/2 83@1+1/16"},
      {"RTX: loops repeat, staccato halves", "x:d=8,o=5,b=100,l=2,s=s:c,d",
       "72@0+1/16 74@1/8+1/16 72@1/4+1/16 74@3/8+1/16 72@1/2+1/16 74@5/8+1/16"},
      {"a note value outside 1 to 64 takes d=", "x:d=8,o=5:3c,128c", "72@0+1/3 72@1/3+1/8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NoteList(Import(c.ringtone)), c.notes) << c.name;
  }
}

TEST(RtttlImport, NameTempoAndEndOfTheTune) {
  ImportedTune t = Import("Für Elise:d=8,o=5,b=125:32p,e6,d#6,e6");
  EXPECT_EQ(t.title, "Für Elise");
  ASSERT_EQ(t.tempos.size(), 1u);
  // 60,000,000 microseconds per minute / 125 beats = 480000.
  EXPECT_EQ(t.tempos[0].microsecondsPerQuarter, 480000u);
  // Index 1 is d#6, since the leading 32p makes no note; it still counts in the end, 1/32 + 3/8 =
  // 13/32.
  EXPECT_EQ(t.notes[1].spelling.letter, 'd');
  EXPECT_EQ(t.notes[1].spelling.accidental, 1);
  EXPECT_EQ(WholeNotes(t.endTick, t.ticksPerQuarter), "13/32");
  EXPECT_TRUE(t.warnings.empty());
}

TEST(RtttlImport, WhatCannotBeReadIsWarnedWithItsPlace) {
  ImportedTune t = Import("x:d=4,o=5,b=120,q=3:c,q,8c9x,d\nsecond:d=4:e");
  // The dropped q takes no time, and 8c9x keeps its readable part, c9 as an eighth, so d starts at
  // 3/8.
  EXPECT_EQ(NoteList(t), "72@0+1/4 120@1/4+1/8 74@3/8+1/4");
  EXPECT_EQ(WarningList(t),
            "1:17: unknown setting 'q': left out\n"
            "1:23: note without a letter: left out\n"
            "1:28: 'x' not understood here: left out up to the next ','\n"
            "2:1: more ringtones follow: only the first is read\n");
}

TEST(RtttlImport, SharpsAfterTheOctaveAndFlatsAreReadWithAWarning) {
  ImportedTune t = Import("x:d=4,o=5,b=120:a5#,eb,bb6,c");
  EXPECT_EQ(NoteList(t), "82@0+1/4 75@1/4+1/4 94@1/2+1/4 72@3/4+1/4");
  EXPECT_EQ(t.notes[1].spelling.letter, 'e');
  EXPECT_EQ(t.notes[1].spelling.accidental, -1);
  // The places are where the note begins, not its misplaced sign: a5# starts at column 17, its
  // sharp is at 19.
  EXPECT_EQ(WarningList(t),
            "1:17: a sharp after the octave is not standard RTTTL: read as the note's sharp\n"
            "1:21: a flat written 'b' is not standard RTTTL: read as a flat\n"
            "1:24: a flat written 'b' is not standard RTTTL: read as a flat\n");
}

TEST(RtttlImport, FaultsThatStopTheImportNameTheirPlace) {
  struct Case {
    std::string ringtone;
    uint32_t line, column;
    std::string fault;
  };
  // Columns count from 1, and a missing part is reported just past the last character: 11
  // characters give column 12.
  const Case cases[] = {
      {"just a name", 1, 12, "no ':' after the ringtone's name"},
      {"name:d=4,o=5", 1, 13, "the ringtone ends before its notes: no second ':'"},
      {"name:d=4:\n  ", 2, 3, "no notes after the second ':'"},
      {"", 1, 1, "no ':' after the ringtone's name"},
  };
  for (const Case& c : cases) {
    try {
      Import(c.ringtone);
      // Reached only when nothing was thrown; it does not end the test, so the remaining cases
      // still run.
      ADD_FAILURE() << "no error for " << c.ringtone;
    } catch (const ImportError& e) {
      EXPECT_EQ(e.what(), c.fault) << c.ringtone;
      EXPECT_EQ(e.place.line, c.line) << c.ringtone;
      EXPECT_EQ(e.place.column, c.column) << c.ringtone;
    }
  }
}

TEST(RtttlImport, ContentIsRecognisedByItsSettings) {
  EXPECT_TRUE(LooksLikeRtttl("Simpsons:d=4,o=5,b=160:c.6,e6"));
  EXPECT_TRUE(LooksLikeRtttl("x: l=2, s=s :c\r\n"));
  EXPECT_FALSE(LooksLikeRtttl("% Lied: Hallo\r\nc4 f: g4\r\n"));
  // Whatever the reader takes with a warning is a ringtone too: no settings, unknown keys, odd values.
  for (const char* taken : {"name::c", "Test::c,d,e", "x:b=-5:c", "x:x=9:c", "x:s=q:c", "x: d = :c"})
    EXPECT_TRUE(LooksLikeRtttl(taken)) << taken;
  // Two colons are not enough: these fail for an item without '=', a key that is no letter, or no
  // colon at all.
  for (const char* other : {"a:b:c", "a:4=4:c", "a:b=1,c:d", "c4 d4", ""}) EXPECT_FALSE(LooksLikeRtttl(other)) << other;
}

}  // namespace
}  // namespace spieluhr
