/*
 * Runs the program with given arguments and standard input, and judges it by what a caller sees:
 * exit status, standard output and standard error. The cases go from refused arguments and files
 * through failed reads and writes to the echo of a playing score and the --devices report. Where a
 * device would matter, most runs name one that cannot depend on the machine; the rest allow for
 * what the machine has.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/run_program.h"

namespace spieluhr {
namespace {

using testing::RunSpieluhr;

const std::string kUsage =
    "Usage: spieluhr [OPTION]... [FILE]\n"
    "Try 'spieluhr --help' for more information.\n";

TEST(ProgramCommandLine, WrongArgumentsExitTwoWithReasonAndUsage) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-o", "x.mp3"},
       "spieluhr: cannot tell the format of 'x.mp3': use .wav, .flac, .ogg, .mid, .midi, .svg, .abc, .rtttl, .ly, "
       ".musicxml or .txt\n"},
      {{"--volume=200"}, "spieluhr: invalid volume '200': a whole number from 0 to 100\n"},
      {{"a", "b"}, "spieluhr: only one score FILE can be given, not also 'b'\n"},
  };
  for (const auto& [args, reason] : cases) {
    // The leading :: names gtest's own namespace even where a plain testing would be looked up
    // inside spieluhr first.
    SCOPED_TRACE(::testing::PrintToString(args));
    testing::ProgramRun run = RunSpieluhr(args, "c4");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, reason + kUsage);
    // The c4 waiting on standard input must leave no echo: bad arguments are refused before
    // anything is played.
    EXPECT_EQ(run.out, "");
  }
}

TEST(ProgramCommandLine, FileThatCannotBeOpenedExitsSixtySix) {
  testing::ProgramRun run = RunSpieluhr({"no-such-tune.txt"});
  EXPECT_EQ(run.exitCode, 66);
  EXPECT_EQ(run.err, "spieluhr: cannot open 'no-such-tune.txt': No such file or directory\n");
  std::string dir = testing::MakeTempDir();
  // On Linux a directory can be opened for reading, so this refusal does not come from a failed
  // open alone.
  run = RunSpieluhr({"--check", dir});
  EXPECT_EQ(run.exitCode, 66);
  EXPECT_EQ(run.err, "spieluhr: cannot open '" + dir + "': Is a directory\n");
  rmdir(dir.c_str());
}

TEST(ProgramCommandLine, ADeviceThatCannotBeOpenedExitsSixtyNine) {
  testing::ProgramRun run = RunSpieluhr({"-d", "speaker:/nonexistent/speaker"}, "c4");
  EXPECT_EQ(run.exitCode, 69);
  // rfind with position 0 can match at the start only, so this compares the beginning of the
  // message and leaves what follows free.
  EXPECT_EQ(run.err.rfind("spieluhr: speaker: cannot open /nonexistent/speaker for writing: No such file or directory",
                          0),
            0u)
      << run.err;
  EXPECT_EQ(run.out, "");  // the score is not read
}

// /proc/self/mem opens, but reading its first page fails.
TEST(ProgramCommandLine, AFailedReadOfTheScore) {
  testing::ProgramRun check = RunSpieluhr({"--check", "/proc/self/mem"});
  // The exit status is the errno itself: EIO is 5 on Linux, the same number as the 005 in the
  // runtime error below. With --check the message names the file instead.
  EXPECT_EQ(check.exitCode, EIO);
  EXPECT_EQ(check.err, "spieluhr: cannot read '/proc/self/mem': Input/output error\n");
  EXPECT_EQ(check.out, "");
  // With the echo off, the report cannot go to stdout, so it goes to stderr.
  testing::ProgramRun quiet = RunSpieluhr({"-q", "-d", "none", "/proc/self/mem"});
  EXPECT_EQ(quiet.exitCode, EIO);
  EXPECT_EQ(quiet.err, "Runtime error 005 at 0001:0010.\r\n");
  EXPECT_EQ(quiet.out, "");
  testing::ProgramRun loud = RunSpieluhr({"-d", "none", "/proc/self/mem"});
  EXPECT_EQ(loud.exitCode, EIO);
  EXPECT_EQ(loud.out, "Runtime error 005 at 0001:0010.\r\n");
  EXPECT_EQ(loud.err, "");
}

TEST(ProgramCommandLine, HelpAndVersionGoToStdout) {
  testing::ProgramRun help = RunSpieluhr({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("Usage: spieluhr [OPTION]... [FILE]\n", 0), 0u);
  EXPECT_EQ(help.err, "");
  testing::ProgramRun version = RunSpieluhr({"-V"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "spieluhr " SPIELUHR_VERSION "\n");
}

// What goes to standard output besides the echo is checked when it is closed, as a lost write.
TEST(ProgramCommandLine, LostWritesToStandardOutputAreFailures) {
  // Writes to /dev/full fail with ENOSPC. The score holds a fault, which alone would make --check
  // exit with 1; the lost summary outranks it and gives 74.
  std::string dir = testing::MakeTempDir();
  std::string score = dir + "/t.txt";
  testing::WriteFile(score, "c4 x");
  std::string ringtone = dir + "/r.txt";
  testing::WriteFile(ringtone, "r:d=4:c,d");
  const struct {
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      {{"--check", score}, 74},  // the summary, and the fault is still told
      {{"--help"}, 1},
      {{"--version"}, 74},
      {{"--devices"}, 74},
      {{"--import", "--from=rtttl", ringtone}, 74},  // as -o /dev/full
      {{"--import", "--from=rtttl", ringtone, "-o", "/dev/full"}, 74},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    testing::ProgramRun run = RunSpieluhr(c.args, "", testing::StdoutTo::FullDevice);
    EXPECT_EQ(run.exitCode, c.exitCode);
    // Searched for, not compared whole, because standard error can hold more, such as the fault in
    // the score.
    EXPECT_NE(run.err.find(": No space left on device\n"), std::string::npos) << run.err;
  }
  unlink(score.c_str());
  unlink(ringtone.c_str());
  rmdir(dir.c_str());
}

// Short notes keep the real-time player quick.
const std::string kScore = "%D64\r\nc4 d4 % Titel^ eins\r\ne4 x";
// The echo is not the score byte for byte: the blank after "^" is gone, and x, which cannot begin
// a note, appears before the message that ends the pass. At %D64 a quarter note lasts 16 ms.
const std::string kEcho = "%D64\r\nc4 d4 % Titel^eins\r\ne4 x\r\nFalsches Zeichen\r\n";

TEST(ProgramCommandLine, NoArgumentsEchoesStandardInputAsBefore) {
  testing::ProgramRun run = RunSpieluhr({}, kScore);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, kEcho);
  // No device is named here, so what is said about the choice depends on the machine and is taken
  // out before comparing.
  EXPECT_EQ(testing::WithoutDeviceNotice(run.err), "");
}

TEST(ProgramCommandLine, FileArgumentIsReadLikeStandardInput) {
  std::string dir = testing::MakeTempDir();
  std::string path = dir + "/tune.txt";
  testing::WriteFile(path, kScore + "\x1a" + "ignored");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-d", "none", path}, std::vector<std::string>{"-d", "none", "--", path}}) {
    // Standard input carries other text, so reading the wrong source would show in the echo.
    testing::ProgramRun run = RunSpieluhr(args, "this stdin is not read");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, kEcho);
  }
  testing::ProgramRun dash = RunSpieluhr({"-d", "none", "-"}, kScore);
  EXPECT_EQ(dash.out, kEcho);
  unlink(path.c_str());
  rmdir(dir.c_str());
}

TEST(ProgramCommandLine, QuietPlaysWithoutEcho) {
  testing::ProgramRun run = RunSpieluhr({"-q", "-d", "none"}, kScore);
  EXPECT_EQ(run.exitCode, 0);
  // The message about the wrong character is silenced along with the echo.
  EXPECT_EQ(run.out, "");
}

TEST(ProgramCommandLine, RepeatEchoesEveryPass) {
  testing::ProgramRun run = RunSpieluhr({"-d", "none", "--repeat=2"}, kScore);
  EXPECT_EQ(run.exitCode, 0);
  // The value counts all passes, not extra ones, and the wrong character at the end of the first
  // does not prevent the second.
  EXPECT_EQ(run.out, kEcho + kEcho);
  EXPECT_EQ(run.err, "");
}

// This machine as it is: every way to play has its line, and the exit status says whether any sounds.
TEST(ProgramDevices, ReportsEveryWayToPlayAndExitsBySound) {
  testing::ProgramRun run = RunSpieluhr({"--devices"});
  EXPECT_EQ(run.err, "");
  std::vector<std::string> names;
  bool anySound = false;
  std::size_t start = 0;
  while (start < run.out.size()) {
    std::size_t end = run.out.find('\n', start);
    // Must stop the test: without a line feed, end + 1 would wrap from npos to 0 and the loop
    // would start over without end.
    ASSERT_NE(end, std::string::npos);
    std::string line = run.out.substr(start, end - start);
    // The name is cut at its first blank, so a name of two words keeps just the first.
    names.push_back(line.substr(0, line.find(' ')));
    if (line.find("  yes: ") != std::string::npos) anySound = true;
    start = end + 1;
  }
  // Guards the fixed indexes below, up to names[3], and the one counted from the end.
  ASSERT_GE(names.size(), 5u);
  EXPECT_EQ(names[0], "speaker");
  EXPECT_EQ(names[1], "console");
  // PipeWire's own stream comes before ALSA where the program is built with it.
  EXPECT_EQ(names[names[2] == "pipewire" ? 3 : 2], "alsa");
  EXPECT_EQ(names[names.size() - 2], "none");
  EXPECT_EQ(names.back(), "auto");
  EXPECT_EQ(run.exitCode, anySound ? 0 : 69) << run.out;
}

}  // namespace
}  // namespace spieluhr
