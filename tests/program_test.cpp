// The program as a process: the score on stdin, the echo to files, pipes and broken targets.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "run_program.h"
#include "score_runner.h"

namespace spieluhr {
namespace {

using testing::MemoryFile;
using testing::ReadAll;
using testing::WithoutDeviceNotice;

// Runs the built program in a child process and checks its exit code and what it wrote to standard
// output and standard error. A score string becomes a memory file that serves as the child's
// standard input. The descriptor overload of RunProgram then forks, redirects, executes, collects
// both streams and reaps the child. An exit code still at -1 means the pipes could not be made.
struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

enum class Echo { File, Pipe, DevFull, Closed };

// Starts the program with `stdinFd` as its standard input and the echo sent as `echo` asks.
Outcome RunProgram(int stdinFd, Echo echo) {
  int outFile = MemoryFile("");
  int outPipe[2];
  int errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(stdinFd, STDIN_FILENO);
    switch (echo) {
      case Echo::File:
        dup2(outFile, STDOUT_FILENO);
        break;
      case Echo::Pipe:
        dup2(outPipe[1], STDOUT_FILENO);
        break;
      case Echo::DevFull:
        dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
        break;
      case Echo::Closed:
        close(STDOUT_FILENO);
        break;
    }
    dup2(errPipe[1], STDERR_FILENO);
    execl(SPIELUHR_BINARY, "spieluhr", "--device=none", static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process, and 127 matches no code expected here.
    _exit(127);
  }
  // The parent must drop its own write ends, or reading either pipe to its end would never finish.
  close(outPipe[1]);
  close(errPipe[1]);
  Outcome o;
  o.out = ReadAll(outPipe[0]);  // both pipes are small: the pipe's echo first, then stderr
  o.err = WithoutDeviceNotice(ReadAll(errPipe[0]));
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal maps above 128, so SIGPIPE (13) would show as 141 and not pass for an
  // ordinary error number.
  o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (echo == Echo::File) o.out = ReadAll(outFile);
  close(outPipe[0]);
  close(errPipe[0]);
  close(outFile);
  return o;
}

Outcome RunProgram(const std::string& score, Echo echo) {
  int in = MemoryFile(score);
  Outcome o = RunProgram(in, echo);
  close(in);
  return o;
}

const std::string kScore = "%D0 %Titel^ eins\r\nc4 d4\re2 %#f f %Bh h\r\n%E c";

TEST(Program, EchoIsTheSameInAFileAndThroughAPipe) {
  // Differs from kScore in three places: the blank after ^ is gone, the lone \r has become \r\n,
  // and nothing after %E is echoed.
  const std::string want = "%D0 %Titel^eins\r\nc4 d4\r\ne2 %#f f %Bh h\r\n%E";
  for (Echo echo : {Echo::File, Echo::Pipe}) {
    Outcome o = RunProgram(kScore, echo);
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.out, want);
    EXPECT_EQ(o.err, "");
  }
}

TEST(Program, WrongCharacterAndKeySignatureAbortEndWithZero) {
  Outcome wrong = RunProgram("%D0 c4 x c", Echo::File);
  EXPECT_EQ(wrong.exitCode, 0);
  EXPECT_EQ(wrong.out, "%D0 c4 x\r\nFalsches Zeichen\r\n");
  Outcome abort = RunProgram("%D0 c4 %#p c", Echo::Pipe);
  EXPECT_EQ(abort.exitCode, 0);
  EXPECT_EQ(abort.out, "%D0 c4 %#p");
}

TEST(Program, FailedReadsAndWritesEndWithTheErrorNumber) {
  Outcome full = RunProgram(kScore, Echo::DevFull);
  // 28 is ENOSPC, which /dev/full gives for writes. Below, 9 is EBADF from the closed descriptor
  // and 21 is EISDIR from reading a directory.
  EXPECT_EQ(full.exitCode, 28);
  EXPECT_EQ(full.err, "Runtime error 028 at 0002:0020.\r\n");

  Outcome closed = RunProgram(kScore, Echo::Closed);
  EXPECT_EQ(closed.exitCode, 9);
  EXPECT_EQ(closed.err, "Runtime error 009 at 0002:0030.\r\n");

  int dir = open("/", O_RDONLY | O_DIRECTORY);
  Outcome directory = RunProgram(dir, Echo::Pipe);
  close(dir);
  EXPECT_EQ(directory.exitCode, 21);
  EXPECT_EQ(directory.out, "Runtime error 021 at 0001:0010.\r\n");
  EXPECT_EQ(directory.err, "");
}

TEST(Program, ABrokenPipeIsAFailedWrite) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int in = MemoryFile(std::string(1000, ' '));
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in, STDIN_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    // A pipe write fails only when no process holds the read end, so child and parent each close
    // their copy.
    close(fds[0]);
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDERR_FILENO);
    execl(SPIELUHR_BINARY, "spieluhr", "--device=none", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[0]);
  close(fds[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  // SIGPIPE's default action would kill the child, so a normal exit is required before its code is
  // compared with 32, EPIPE.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 32);
  close(in);
}

}  // namespace
}  // namespace spieluhr
