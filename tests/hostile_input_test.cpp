// Hostile scores through the program as a process: junk, huge lines, NUL bytes,
// endless shifts, oversized numbers, deep "^" nests and a trickling pipe. Each run
// must end with the exit code and the exact echo the plain model predicts. Tempo 0
// keeps the notes from taking real time.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "run_program.h"
#include "score_runner.h"
#include "tests/model/score_model.h"

namespace spieluhr {
namespace {

using testing::MemoryFile;
using testing::ReadAll;

constexpr std::size_t kTenMegabytes = 10u << 20;

struct Outcome {
  int exitCode = -1;
  std::string echo;
};

// Runs the program with `stdinFd` as standard input and the echo going to an in-memory file.
// The child plays silently and leaves our session, so that it never finds a terminal to take keys from.
Outcome RunProgram(int stdinFd) {
  int out = MemoryFile("");
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    dup2(stdinFd, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    execl(SPIELUHR_BINARY, "spieluhr", "--device=none", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome o;
  o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  o.echo = ReadAll(out);
  close(out);
  return o;
}

void ExpectModelOutcome(const std::string& score, const Outcome& got) {
  model::ModelRun want = model::RunScoreModel(score);
  ASSERT_LT(want.endMs, 1000u) << "the fixture would play for real time";
  EXPECT_EQ(got.exitCode, want.exitCode);
  std::string wantEcho = model::ExpectedEcho(score, want);
  ASSERT_EQ(got.echo.size(), wantEcho.size());
  EXPECT_TRUE(got.echo == wantEcho) << "the echo differs first at byte "
                                    << std::mismatch(got.echo.begin(), got.echo.end(), wantEcho.begin()).first -
                                           got.echo.begin();
}

std::string RandomBytes(std::size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Random bytes that neither end a line nor the input, with many "^", blanks and "_" among them.
std::string RandomLine(std::size_t size, uint32_t seed) {
  std::string line = RandomBytes(size, seed);
  static constexpr char kSwallowing[] = "^^ _";
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\r' || line[i] == '\x1a') line[i] = 'x';
    if (i % 7 == 0) line[i] = kSwallowing[i / 7 % 4];
  }
  return line;
}

struct HostileCase {
  const char* name;
  std::function<std::string()> score;
};

const HostileCase kCases[] = {
    {"TenMegabytesOfRandomBytes", [] { return "%D0 " + RandomBytes(kTenMegabytes, 1); }},
    {"RandomBytesAfterNotes", [] { return "%D0 c4 d4 e4\r\n" + RandomBytes(kTenMegabytes, 2); }},
    {"ATextLineOfTenMegabytes", [] { return "%D0 %T" + RandomLine(kTenMegabytes, 3) + "\r\nc4 %E"; }},
    {"TenMegabytesOfNotesOnOneLine",
     [] {
       std::string score = "%D0 ";
       while (score.size() < kTenMegabytes) score += "cis'4. d,8 es2 p16 ";
       return score;
     }},
    {"NulBytesAsNotes", [] { return std::string("%D0 c4 \0\0 d4", 12); }},
    {"NulBytesInATextLine", [] { return std::string("%D0 %\0 tit\0le^ \0\r\nc4\0", 21); }},
    {"NulBytesAsAKeyLetter", [] { return std::string("%D0 c4 %#\0 d4", 13); }},
    {"OnlyNulBytes", [] { return std::string(1000, '\0'); }},
    {"AMillionPlusThenNotes", [] { return "%D0 " + std::string(1'000'000, '+') + " c d' e, p4 a"; }},
    {"AMillionMinusAndPlus", [] { return "%D0 " + std::string(1'000'000, '-') + std::string(999'999, '+') + " a4 h"; }},
    {"TempoWithTwentyDigits",
     [] { return "%D99999999999999934464 c4 d8. %D 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0"; }},
    {"PitchAndNoteValueWithTwentyDigits",
     [] { return "%D0 %H12345678901234567890 a c4 c12345678901234567890 c98765432109876543210."; }},
    {"NestedCarets", [] { return "%D0 %^^^ a b_c ^ d__e\r\n&x^^_^ ^ _ _ _ _\r\nc4"; }},
    {"CaretsBeyondTheCounter",
     [] {
       return "%D0 %x" + std::string(40'000, '^') + std::string(10'000, ' ') + std::string(10'000, '_') + "\r\nc";
     }},
    {"ATextLineAtTheEndWithoutALineBreak", [] { return std::string("%D0 c4 %Schluss ohne^ Zeilenende"); }},
    {"CtrlZInTheMiddle", [] { return "%D0 c4 %Titel\x1a" + RandomBytes(100'000, 4); }},
    {"LoneLineFeeds", [] { return std::string("%D0 %text\n\n\r\n\nc4"); }},
};

class HostileInput : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileInput, EndsWithTheExitCodeAndEchoOfTheModel) {
  std::string score = GetParam().score();
  int in = MemoryFile(score);
  Outcome got = RunProgram(in);
  close(in);
  ExpectModelOutcome(score, got);
}

INSTANTIATE_TEST_SUITE_P(Program, HostileInput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

TEST(HostileInputPipe, OneByteAtATimeWithPauses) {
  const std::string score = "%D0 %Titel^ eins\r\ncis'4. d8\re2 %#f f\r\n%D 1\r\n0 c, %Schluss ohne Zeilenende";
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);  // the child must not hold the write end open
  std::thread writer([&] {
    for (char c : score) {
      if (write(pipeFds[1], &c, 1) != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close(pipeFds[1]);
  });
  Outcome got = RunProgram(pipeFds[0]);
  writer.join();
  close(pipeFds[0]);
  ExpectModelOutcome(score, got);
}

// A tune can end before its first frame (a key-signature command without a letter ends the program
// at once); the WAV must still say how long it is: no frames of data in a RIFF of the file's size.
TEST(HostileInputRender, AWavWithoutFramesHasItsSizesRight) {
  std::string dir = testing::MakeTempDir();
  std::string path = dir + "/leer.wav";
  testing::ProgramRun run = testing::RunSpieluhr({"-q", "-o", path}, "%B");
  std::string wav = testing::ReadFile(path);
  unlink(path.c_str());
  rmdir(dir.c_str());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  auto le32 = [&](std::size_t at) {
    uint32_t v = 0;
    for (std::size_t i = 4; i-- > 0;) v = v << 8 | static_cast<uint8_t>(wav[at + i]);
    return v;
  };
  ASSERT_GE(wav.size(), 16u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(4), wav.size() - 8);
  EXPECT_EQ(wav.substr(wav.size() - 8, 4), "data");
  EXPECT_EQ(le32(wav.size() - 4), 0u);
}

}  // namespace
}  // namespace spieluhr
