// -o FILE.txt: the tune as it plays written as a score, which plays again sample for sample as the tune did.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/run_program.h"
#include "tests/scratch_folder.h"

namespace spieluhr {
namespace {

using testing::RunSpieluhr;
using ScoreExport = testing::ScratchFolderTest;

struct Written {
  std::string score;  ///< the score written with `options`
  std::string err;
  bool sameSamples = false;  ///< the score renders as the tune does with `options`
};

std::vector<std::string> With(std::vector<std::string> options, const std::vector<std::string>& more) {
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

class ScoreExportRun : public ScoreExport {
 protected:
  // The tune in `path` written as a score, and both rendered.
  Written Write(const std::string& path, const std::vector<std::string>& options) {
    std::string score = Path("written.txt"), before = Path("before.wav"), after = Path("after.wav");
    testing::ProgramRun run = RunSpieluhr(With({"-q", "-o", score}, With(options, {path})));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // --meter bars the score; a sound file has no bars to take it.
    std::vector<std::string> sounding;
    for (const std::string& option : options)
      if (option.rfind("--meter", 0) != 0) sounding.push_back(option);
    EXPECT_EQ(RunSpieluhr(With({"-q", "-o", before}, With(sounding, {path}))).exitCode, 0);
    EXPECT_EQ(RunSpieluhr({"-q", "-o", after, score}).exitCode, 0);
    return {testing::ReadFile(score), run.err, testing::ReadFile(before) == testing::ReadFile(after)};
  }
};

TEST_F(ScoreExportRun, EveryExampleWrittenAsAScoreRendersTheSameSamples) {
  const std::vector<std::vector<std::string>> variants = {
      {},
      {"--transpose=-3", "--tempo=80"},
      {"--transpose=7", "--repeat=2"},
      {"--start=2", "--stop=4", "--repeat=2"},
  };
  std::vector<std::string> examples = testing::ScoresIn(SPIELUHR_EXAMPLES_DIR);
  ASSERT_FALSE(examples.empty());
  for (const std::string& example : examples) {
    for (const std::vector<std::string>& options : variants) {
      SCOPED_TRACE(example + " " + (options.empty() ? "" : options[0]));
      Written written = Write(example, options);
      EXPECT_TRUE(written.sameSamples) << written.score;
      EXPECT_EQ(written.err, "");
    }
  }
}

TEST_F(ScoreExportRun, EveryKindOfItemComesBackAsItPlayed) {
  const struct {
    const char* score;
    const char* written;  ///< from the tempo line to the end command
  } cases[] = {
      // Values that do not divide the tempo, and rests that come to no value of it.
      {"%D1000 c3 c3 c3 p3 p3 p3 d4", "%D1000\r\nc3 c3 c3  %D999 p1  %D1000 d4\r\n"},
      {"%H432 a4 %H440 a4 %D1500 c8. d16", "%D2000\r\n%H432\r\na4 %H440 a4 %D1500 c8. d16\r\n"},
      // The octave shift is kept: "+" after a comma loses the pitch's lowest bit, as in play. At a = 0 Hz a note
      // is a rest.
      {"+ c, - - c'' + c p4 %H0 c4 %H440 c4", "%D2000\r\n+ c,1  - - c''1  + c1  p2 c4\r\n"},
      // Marks that make no key: every note spelt out.
      {"%#f %Bh f4 h4 c4 h:4 b4", "%D2000\r\nfis4 b4 c4 h4  b4\r\n"},
      // A tempo past 16 bits: long waits in pieces.
      {"%D40000 c4", "%D32000\r\nc1 %D27152 c1\r\n"},
      {"% Titel^ eins\r\nc4 ?", "% Titel^eins\r\n%D2000\r\nc4\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.score);
    Written written = Write(File("tune.txt", std::string(c.score) + "\r\n"), {});
    EXPECT_TRUE(written.sameSamples) << written.score;
    std::size_t tempo = written.score.find("%D");
    std::size_t text = written.score.rfind("% ", tempo);
    EXPECT_EQ(written.score.substr(text == std::string::npos ? tempo : text), std::string(c.written) + "%E\r\n");
  }

  // A pass of the whole tune ends with the closing pause, and the next starts at the tune's own values.
  Written passes = Write(File("tune.txt", "%H415 %D1000 a4\r\n"), {"--repeat=2", "--meter=3/4"});
  EXPECT_TRUE(passes.sameSamples);
  EXPECT_EQ(passes.score, "%D1000\r\n%H415\r\na4 p20  a4\r\n%E\r\n");

  // Bars follow the note values, in --meter's bar, whatever milliseconds they come to.
  Written barred = Write(std::string(SPIELUHR_EXAMPLES_DIR) + "/menuett.txt", {"--meter=3/4", "--tempo=70"});
  EXPECT_TRUE(barred.sameSamples);
  EXPECT_NE(barred.score.find("\r\n%H415 %#f\r\nd'4 g8 a8 h8 c'8  d'4 g4 g4  e'4 c'8 d'8 e'8 f'8  g'4 g4 g4\r\n"),
            std::string::npos)
      << barred.score;
}

TEST_F(ScoreExportRun, WhatTheScoreCannotHoldIsTold) {
  // B sharp stands only under a sharp mark of h, which no key but C sharp major has; a note of 0 ms.
  Written written = Write(File("tune.txt", "%#h h4 %D100 c4 c128 c4\r\n"), {});
  EXPECT_FALSE(written.sameSamples);
  EXPECT_EQ(written.err,
            "spieluhr: B sharp written as the c above it, a comma lower (line 1, column 5)\n"
            "spieluhr: a note of 0 ms left out (line 1, column 17)\n");
}

TEST_F(ScoreExport, GoesToStandardOutputAndOnlyImportWritesAScoreFromAnotherFormat) {
  testing::ProgramRun run = RunSpieluhr({"--format=score", "-o", "-"}, "c4 d4\r\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "%D2000\r\nc4 d4\r\n%E\r\n");
  run = RunSpieluhr({"--import", "-o", Path("x.wav"), File("x.abc", "X:1\nK:C\nC\n")});
  EXPECT_EQ(run.exitCode, 2);
}

}  // namespace
}  // namespace spieluhr
