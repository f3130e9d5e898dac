/*
 * Feeds short scores to CheckScore and compares the report, and the text FormatSummary makes of
 * it, with values worked out by hand: length, counts, pitches, and the place and wording of a
 * fault. A fault does not void the report, since what was counted before it still stands. The last
 * two tests also run the program with --check, to see how the report is split between standard
 * output, standard error and the exit status.
 */
#include "app/check.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/run_program.h"

namespace spieluhr {
namespace {

// The whole score goes into the pipe and the write end is closed before the check starts, so
// CheckScore meets the end of file after the last byte. Nothing reads during the write, so a score
// must fit in the pipe's buffer or the call would block. The static PlayerState serves all calls,
// so a result must not depend on the score checked before.
CheckReport Check(const std::string& score, int16_t transpose = 0) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(write(fds[1], score.data(), score.size()), static_cast<ssize_t>(score.size()));
  close(fds[1]);
  static PlayerState state;
  CheckReport report = CheckScore(state, fds[0], transpose);
  close(fds[0]);
  return report;
}

TEST(Check, SummaryCountsTheTune) {
  CheckReport r = Check("%D1000\r\nc4 d8. p4\r\n%H432 a2 %D1000 + c, %Bh h16\r\n");
  EXPECT_FALSE(r.fault);
  EXPECT_EQ(r.readError, 0);
  // Durations are cut to whole milliseconds before they are added: d8. is 125 * 1.5 = 187.5 and
  // counts as 187, h16 is 62.5 and counts as 62. The sum is 2249, not 2250.
  EXPECT_EQ(r.lengthMs, 250u + 187 + 250 + 500 + 1000 + 62);
  EXPECT_EQ(r.notes, 5u);
  EXPECT_EQ(r.rests, 1u);
  EXPECT_EQ(r.lowestHz, 256u);    // c at 432 Hz, up one octave and down one again
  EXPECT_EQ(r.highestHz, 910u);   // b at 432 Hz, one octave up
  EXPECT_EQ(r.tempoChanges, 1u);  // the second %D1000 changes nothing
  EXPECT_EQ(r.referencePitchChanges, 1u);
  EXPECT_EQ(FormatSummary(r),
            "length                   0:02.249\n"
            "notes                    5\n"
            "rests                    1\n"
            "lowest                   256 Hz\n"
            "highest                  910 Hz\n"
            "tempo changes            1\n"
            "reference pitch changes  1\n");
}

TEST(Check, LengthInMinutesAndAnEmptyScore) {
  EXPECT_EQ(FormatSummary(Check("")).substr(0, 34), "length                   0:00.000\n");
  CheckReport r = Check("%D60000 c c c");  // wraps: 60000 is -5536, a wait of 60000 ms
  EXPECT_EQ(r.lengthMs, 180000u);
  EXPECT_EQ(FormatSummary(r).substr(0, 34), "length                   3:00.000\n");
  EXPECT_NE(FormatSummary(Check("p")).find("lowest                   -\n"), std::string::npos);
}

TEST(Check, FaultsAreFoundWithLineAndColumn) {
  struct Case {
    std::string score;
    uint32_t line, column;
    std::string reason;
  };
  const Case cases[] = {
      {"c4 x", 1, 4, "'x' cannot begin a note"},
      {"c4\r\nd4 e4..", 2, 7, "'.' cannot begin a note"},
      {"c4\rd4\r\r\n  9 ?", 4, 5, "'?' cannot begin a note"},
      {"c4\nd4", 1, 3,
       "a line feed without a carriage return before it cannot begin a note (score lines end with CR LF or "
       "CR alone)"},
      {"c4\r\n\tc", 2, 1, "a tab cannot begin a note"},
      {"his", 1, 2, "'i' cannot begin a note"},
      {"% text with 9 and x\r\n\x01", 2, 1, "the byte 0x01 cannot begin a note"},
      {"c4 c,,,,,,,, d", 1, 4, "this note works out at 1 Hz, which stops the tune"},
      {"%H1\r\n  b", 2, 3, "this note works out at 1 Hz, which stops the tune"},
      {"c4\r\n %#x c", 2, 2,
       "a key signature command needs a note letter (c d e f g a h) after it, but found 'x'; the program "
       "ends here at once"},
      {"c4 &B", 1, 4,
       "a key signature command needs a note letter (c d e f g a h) after it, but the score ends; the "
       "program ends here at once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.score);
    CheckReport r = Check(c.score);
    // Stops the test here if there is no fault, since the next lines dereference it.
    ASSERT_TRUE(r.fault);
    EXPECT_EQ(r.fault->position, (ScorePosition{c.line, c.column}));
    EXPECT_EQ(r.fault->reason, c.reason);
  }
}

TEST(Check, OrderlyEndsAreNoFault) {
  // A bare x is a fault elsewhere, so its passing after %E and after 0x1A shows that the check
  // stopped there.
  for (const char* score : {"c4 d4", "c4 %E x", "c4 & e", "c4 \x1a x", "%B", "% Bach"}) {
    SCOPED_TRACE(score);
    CheckReport r = Check(score);
    // "%B" at the end and "% Bach" (B, then "a") differ: only the first is a fault.
    EXPECT_EQ(r.fault.has_value(), std::string(score) == "%B");
  }
}

TEST(Check, ReportsTheTuneTransposed) {
  // c with seven marks is 33408 Hz: a tone higher it is d at 37504, an octave higher it would wrap.
  const std::string score = "a4 f'4 c'''''''4 ?";
  struct Case {
    int16_t semitones;
    uint16_t lowestHz, highestHz;
  };
  // Two semitones down, c with seven marks becomes b with six: 464 * 64 = 29696. Twelve up, a goes
  // to 880, but 33408 doubled is 66816, past the 65535 of a uint16_t, so that c keeps its pitch
  // and stays the highest.
  for (Case c : {Case{0, 440, 33408}, Case{-2, 391, 464 * 64}, Case{2, 495, 293 * 128}, Case{12, 880, 33408}}) {
    SCOPED_TRACE(c.semitones);
    CheckReport r = Check(score, c.semitones);
    EXPECT_EQ(r.notes, 3u);
    EXPECT_EQ(r.lowestHz, c.lowestHz);
    EXPECT_EQ(r.highestHz, c.highestHz);
    ASSERT_TRUE(r.fault);
    // The column counts characters of the score as written, so transposing must not move it.
    EXPECT_EQ(r.fault->position.column, 18u);
  }

  // The note the move takes out of the notation's range is told with its place, and is no fault.
  testing::ProgramRun run = testing::RunSpieluhr({"--check", "--transpose=12"}, "a4 c'''''''4\r\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "spieluhr: 1:4: the note transposed leaves the range of the notation; played lower\n");
  EXPECT_NE(run.out.find("lowest                   880 Hz\nhighest                  33408 Hz\n"), std::string::npos)
      << run.out;
}

TEST(Check, ProgramPrintsSummaryAndDiagnosticWithTheFileName) {
  std::string dir = testing::MakeTempDir();
  std::string path = dir + "/tune.txt";
  testing::WriteFile(path, "c4 d4\r\ne4 ?\r\n");
  testing::ProgramRun run = testing::RunSpieluhr({"--check", path});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, path + ":2:4: '?' cannot begin a note\n");
  // The summary is printed in spite of the fault: three quarter notes of 500 ms came before it.
  EXPECT_EQ(run.out.substr(0, 34), "length                   0:01.500\n");

  run = testing::RunSpieluhr({"--check"}, "c4 d4 %E\r\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("notes                    2\n"), std::string::npos);

  run = testing::RunSpieluhr({"--check", "-"}, "c4 @");
  EXPECT_EQ(run.err, "<stdin>:1:4: '@' cannot begin a note\n");
  unlink(path.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace spieluhr
