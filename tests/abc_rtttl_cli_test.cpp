// ABC and RTTTL files on the command line: imported, played as their score, and refused
// with one line and exit 65 when they cannot be read.

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/run_program.h"
#include "tests/scratch_folder.h"

namespace spieluhr {
namespace {

using testing::RunSpieluhr;

using TextImportProgram = testing::ScratchFolderTest;

const char kTunes[] =
    "X:1\nT:Eins\nL:1/4\nQ:1/4=960\nK:G\n|:GA:|F2|]\n\n"
    "X:2\nT:Zwei\nC:Trad\nL:1/4\nV:1\nV:2 name=\"Bass\"\nK:C\nV:1\n[CEG] c\nV:2\nC, D,\n";

TEST_F(TextImportProgram, AbcTunesAreChosenByNumberVoiceAndChordVoice) {
  std::string abc = File("lieder.abc", kTunes);
  testing::ProgramRun run = RunSpieluhr({"--import", "-q", abc});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // rfind with position 0 can match only at the start, so the two heading lines must open the
  // output.
  EXPECT_EQ(run.out.rfind("% - Eins\r\n% " + abc + ", tune X:1\r\n", 0), 0u) << run.out;
  // The bar between |: and :| comes out written twice, and F2 at L:1/4 is two quarters, so f2. The
  // sharp of K:G goes into the %#f line, not onto the note.
  EXPECT_NE(run.out.find("%#f\r\ng4 a4\r\ng4 a4\r\nf2\r\n"), std::string::npos) << run.out;

  run = RunSpieluhr({"--import", "--tune=2", abc});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Of [CEG] the top note G is kept by default, giving g4; --voice=bottom below keeps C, giving
  // c4.
  EXPECT_NE(run.out.find("\r\ng4 c'4\r\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, abc + ":16:1: chord reduced to its top note\n");

  run = RunSpieluhr({"--import", "-q", "--tune=2", "--voice=bottom", abc});
  EXPECT_NE(run.out.find("\r\nc4 c'4\r\n"), std::string::npos) << run.out;
  // This number does not fit a 64-bit integer, yet it must select its tune and show up unchanged
  // in the heading.
  std::string big = File("gross.abc", "X:99999999999999999999999\nT:Gross\nK:C\nC\n");
  run = RunSpieluhr({"--import", "-q", "--tune=99999999999999999999999", big});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find(big + ", tune X:99999999999999999999999\r\n"), std::string::npos) << run.out;
  run = RunSpieluhr({"--import", "-q", "--tune=2", "--voice-name=Bass", abc});
  EXPECT_NE(run.out.find(abc + ", tune X:2, voice Bass\r\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\r\nc,4 d,4\r\n"), std::string::npos) << run.out;
}

// Only the content tells the reader: an import option that reader does not take is told as having done nothing.
TEST_F(TextImportProgram, AnImportOptionTheReaderFoundDoesNotTakeIsToldAsIdle) {
  // Names and contents disagree here: abc.mid holds ABC and ton.abc a ringtone, and the notice
  // names the format of the content. The notices have an order of their own: the second case gives
  // --tune before --voice and expects --voice first. In the last case -q also holds back the chord
  // notice.
  const struct {
    std::vector<std::string> args;
    std::string file;
    const char* content;
    std::string told;  ///< on stderr, after the file's path
  } cases[] = {
      {{"--import", "-q", "--track=2", "--quantize=1/8"},
       "abc.mid",
       kTunes,
       "spieluhr: --track did nothing: 'PATH' is read as abc\nspieluhr: --quantize did nothing: 'PATH' is read as "
       "abc\n"},
      {{"--import", "-q", "--tune=2", "--voice=last"},
       "ton.txt",
       "Ton:d=4:c,d",
       "spieluhr: --voice did nothing: 'PATH' is read as rtttl\nspieluhr: --tune did nothing: 'PATH' is read as "
       "rtttl\n"},
      {{"-d", "none", "--tune=2"},
       "ton.abc",
       "Ton:d=4,b=900:c,d",
       "spieluhr: --tune did nothing: 'PATH' is read as rtttl\n"},
      {{"--import", "-q", "--tune=2", "--exact-timing"}, "lieder.txt", kTunes, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = File(c.file, c.content);
    std::vector<std::string> args = c.args;
    args.push_back(path);
    testing::ProgramRun run = RunSpieluhr(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string told = c.told;
    // The search starts over from the front after each replacement, so it ends only if the path
    // itself does not contain PATH.
    for (std::size_t at; (at = told.find("PATH")) != std::string::npos;) told.replace(at, 4, path);
    EXPECT_EQ(testing::WithoutDeviceNotice(run.err), told);
    EXPECT_NE(run.out, "");
  }
}

TEST_F(TextImportProgram, AbcAndRingtoneFilesPlayAsTheirScore) {
  struct Case {
    const char* name;
    const char* content;
  };
  const Case cases[] = {
      {"lieder.abc", kTunes},
      {"klingel.rtttl", "Klingel:d=8,o=5,b=900:c,e,g,2c6"},
      {"klingel.rtx", "Klingel:d=8,o=5,b=900,l=1:c,e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = File(c.name, c.content);
    testing::ProgramRun imported = RunSpieluhr({"--import", "-q", path});
    testing::ProgramRun played = RunSpieluhr({"-q", "--check", path});
    ASSERT_EQ(played.exitCode, 0) << played.err;
    EXPECT_NE(played.out.find("length"), std::string::npos);
    // Without -q the player echoes the score on stdout, which is the text compared with the import
    // below.
    played = RunSpieluhr({"-d", "none", path});
    EXPECT_EQ(played.exitCode, 0);
    EXPECT_EQ(played.out + "\r\n", imported.out);  // the echo stops at the end command
  }
}

// What the readers take, --import finds by the content alone and a FILE named for the format imports.
TEST_F(TextImportProgram, EveryRingtoneAndAbcFileTheReadersTakeIsFoundByItsContent) {
  struct Case {
    const char* content;
    const char* firstNotes;  // in the imported score
  };
  // The inputs stretch the formats: an empty defaults part, a negative tempo, an unknown key x, an
  // s setting, and a UTF-8 byte order mark before X:1. A ringtone that sets neither length nor
  // octave gives quarter notes from c'' up.
  const Case cases[] = {
      {"Test::c,d,e", "c''4 d''4 e''4\r\n"},
      {"Ade::c,d,e", "c''4 d''4 e''4\r\n"},
      {"Minus:b=-5:c,d", "c''4 d''4\r\n"},
      {"Fremd:x=9,d=8:c,d", "c''8 d''8\r\n"},
      {"Stil:s=q:c", "c''4\r\n"},
      {"\xEF\xBB\xBFX:1\nT:Mit Marke\nL:1/4\nK:C\nCD|\n", "c4 d4\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // One neutral name, one for ringtones and one for ABC: each content must give the same notes
    // under all three, so a name cannot override content that is recognised.
    for (const char* name : {"ton.txt", "ton.rtttl", "ton.abc"}) {
      SCOPED_TRACE(name);
      std::string path = File(name, c.content);
      testing::ProgramRun run = RunSpieluhr({"--import", "-q", path});
      ASSERT_EQ(run.exitCode, 0) << run.err;
      EXPECT_NE(run.out.find(c.firstNotes), std::string::npos) << run.out;
    }
    testing::ProgramRun played = RunSpieluhr({"-q", "--check", File("ton.rtx", c.content)});
    EXPECT_EQ(played.exitCode, 0) << played.err;
  }
}

// A FILE named for a format is that format: what its reader cannot take is its fault, never a score.
TEST_F(TextImportProgram, AFileNamedForAFormatIsImportedOrRefusedNeverPlayedAsAScore) {
  // The content c16 d16 is a score that none of these readers takes. The ringtone reader looks for
  // ':' past the line break, hence 2:1. For MIDI the 9 bytes are fewer than a header's 14, and
  // that fault carries no line and column. The upper-case ending must be recognised too.
  const std::pair<const char*, const char*> cases[] = {
      {"eigentlich.abc", "1:1: no tune: no line starts with X:"},
      {"eigentlich.rtttl", "2:1: no ':' after the ringtone's name"},
      {"eigentlich.rtx", "2:1: no ':' after the ringtone's name"},
      {"eigentlich.mid", " the file is too short for a MIDI header"},
      {"eigentlich.MIDI", " the file is too short for a MIDI header"},
  };
  for (const auto& [name, fault] : cases) {
    SCOPED_TRACE(name);
    std::string path = File(name, "c16 d16\r\n");
    // Playing, importing and rendering must refuse alike. args is a copy, so adding the path does
    // not touch the list.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-d", "none"}, {"--import"}, {"-o", Path("x.wav")}}) {
      args.push_back(path);
      testing::ProgramRun run = RunSpieluhr(args);
      EXPECT_EQ(run.exitCode, 65);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(testing::WithoutDeviceNotice(run.err), path + ":" + fault + "\n");
    }
  }
  // Under any other name it is a score.
  testing::ProgramRun played = RunSpieluhr({"-d", "none", File("eigentlich.txt", "c16 d16\r\n")});
  EXPECT_EQ(played.out, "c16 d16\r\n");
}

// A NUL would cut a message short and an escape byte would drive the terminal: both are shown escaped.
TEST_F(TextImportProgram, UnprintableBytesAreEscapedInEveryMessage) {
  using std::string_literals::operator""s;
  // File name and content share one string, split at its first NUL. The s suffix keeps the bytes
  // after a NUL, which a plain C string would lose. In x:d=4:c,d nine characters come before the
  // NUL, so it is reported at 1:10.
  const std::pair<std::string, std::string> cases[] = {
      {"nul.rtttl\0x:d=4:c,d\0e,f"s, ":1:10: '\\0' not understood here: left out up to the next ','\n"},
      {"esc.rtttl\0x:d=4:c\x1b,f"s, ":1:8: '\\x1b' not understood here: left out up to the next ','\n"},
      {"nul.abc\0X:1\nT:a\nK:C\nC\0D|\n"s, ":4:2: '\\0' not understood here: left out\n"},
  };
  for (const auto& [file, warning] : cases) {
    std::string name = file.substr(0, file.find('\0'));
    SCOPED_TRACE(name);
    std::string path = File(name, file.substr(name.size() + 1));
    testing::ProgramRun run = RunSpieluhr({"--import", path});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, path + warning);
  }
  // No file of this name is created, so the run ends with 66, and its message has to show the name
  // with the escape byte made visible.
  testing::ProgramRun run = RunSpieluhr({"-d", "none", Path("a\x1b[2Jb.txt")});
  EXPECT_EQ(run.exitCode, 66);
  EXPECT_NE(run.err.find("a\\x1b[2Jb.txt"), std::string::npos) << run.err;
}

// A tune without notes as a ringtone is still one our reader takes.
TEST_F(TextImportProgram, TheRingtoneOfATuneWithoutNotesImports) {
  std::string ringtone = Path("leer.rtttl");
  // The score holds only the end command. A ringtone with nothing after its second ':' is refused,
  // as the test of bad files shows, so the export has to write something there that the reader
  // accepts.
  testing::ProgramRun run = RunSpieluhr({"-q", "-o", ringtone}, "%E\r\n");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  run = RunSpieluhr({"--import", "-q", ringtone});
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

// --import -o onto the file it reads would lose the file: refused as play and render refuse it.
TEST_F(TextImportProgram, ImportNeverOverwritesItsOwnSource) {
  std::string tunes = File("tunes.txt", kTunes);
  // These four bytes are too short to be read as MIDI, so exit 2 instead of 65 shows that the
  // refusal comes before the content is judged.
  std::string mid = File("lied.txt", "MThd");  // a MIDI file under a score's name
  // The link gives the same file a second name, so comparing the paths as text would miss the two
  // middle cases.
  ASSERT_EQ(symlink(tunes.c_str(), Path("verweis.txt").c_str()), 0);
  const std::vector<std::string> cases[] = {
      {"--import", "--from=abc", tunes, "-o", tunes},
      {"--import", "--from=abc", Path("verweis.txt"), "-o", tunes},
      {"--import", "--from=abc", tunes, "-o", Path("verweis.txt")},
      {"--import", "--from=midi", mid, "-o", mid},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args[2] + " -o " + args[4]);
    testing::ProgramRun run = RunSpieluhr(args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("is the score itself"), std::string::npos) << run.err;
  }
  EXPECT_EQ(testing::ReadFile(tunes), kTunes);
  EXPECT_EQ(testing::ReadFile(mid), "MThd");
}

TEST_F(TextImportProgram, BadAbcAndRingtonesGiveOneLineAndExitSixtyFive) {
  struct Case {
    const char* name;
    const char* content;
    std::vector<std::string> options;
    std::string fault;  // after "FILE:"
  };
  const Case cases[] = {
      {"kurz.abc", "X:1\nT:Abgeschnitten", {}, "1:1: tune has no K: line"},
      {"lieder.abc", kTunes, {"--tune=9"}, "1:1: no tune X:9 in this file"},
      {"lieder.abc", kTunes, {"--tune=2", "--voice-name=Alt"}, "8:1: no voice 'Alt' in this tune (voices: 1, 2)"},
      {"halb.rtttl", "halb:d=4,o=5", {"--from=rtttl"}, "1:13: the ringtone ends before its notes: no second ':'"},
      {"leer.rtttl", "leer:d=4,o=5,b=90:", {"--from=rtttl"}, "1:19: no notes after the second ':'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = File(c.name, c.content);
    std::vector<std::string> args = {"--import"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(path);
    testing::ProgramRun run = RunSpieluhr(args);
    EXPECT_EQ(run.exitCode, 65);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, path + ":" + c.fault + "\n");
    // Played directly the same fault ends it, before any note.
    args.erase(args.begin());
    // Only --import has gone; --tune, --voice-name and --from stay in the list and must lead to
    // the same exit when playing.
    args.insert(args.begin(), {"-d", "none"});
    run = RunSpieluhr(args);
    EXPECT_EQ(run.exitCode, 65);
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace spieluhr
