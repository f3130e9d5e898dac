// The program stopped (SIGSTOP) in the middle of a note and continued: on the silent device the
// tune goes on from where it was and ends at most the stop late.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/deadline_clock.h"
#include "tests/run_program.h"

namespace spieluhr {
namespace {

constexpr int64_t kMs = 1'000'000;

struct Timed {
  int exitCode = -1;
  int64_t ms = 0;
};

// Plays `score` on `-d none`, stopped at `stopAtMs` for `stopForMs` when that is not 0.
Timed PlayStopped(const std::string& score, int64_t stopAtMs, int64_t stopForMs) {
  const std::string dir = testing::MakeTempDir();
  const std::string path = dir + "/tune.txt";
  testing::WriteFile(path, score);
  const int64_t start = MonotonicNowNs();
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    execl(SPIELUHR_BINARY, SPIELUHR_BINARY, "-q", "-d", "none", path.c_str(), nullptr);
    _exit(127);
  }
  if (stopForMs > 0) {
    SleepUntilNs(start + stopAtMs * kMs);
    kill(child, SIGSTOP);
    SleepUntilNs(start + (stopAtMs + stopForMs) * kMs);
    kill(child, SIGCONT);
  }
  int status = 0;
  waitpid(child, &status, 0);
  Timed timed{WIFEXITED(status) ? WEXITSTATUS(status) : -1, (MonotonicNowNs() - start) / kMs};
  unlink(path.c_str());
  rmdir(dir.c_str());
  return timed;
}

TEST(Stall, TheTuneGoesOnAndEndsAtMostTheStopLate) {
  const std::string score = "a2 c'4 e'4\r\n";  // 1000 + 500 + 500 ms
  struct Case {
    int64_t stopAtMs;
    int64_t lateAtLeastMs;  // the part of the stop that outlasts the note it fell in
  };
  // In mid-note, inside the note's time: its end stays where it was. Across its end: the note ends
  // late and the next note starts then, whole.
  const Case cases[] = {{400, 0}, {850, 150}};
  constexpr int64_t kStopMs = 300;
  const Timed plain = PlayStopped(score, 0, 0);
  ASSERT_EQ(plain.exitCode, 0);
  for (const Case& c : cases) {
    const Timed stopped = PlayStopped(score, c.stopAtMs, kStopMs);
    ASSERT_EQ(stopped.exitCode, 0) << c.stopAtMs;
    const int64_t late = stopped.ms - plain.ms;
    // A few ms either way are the scheduler's.
    EXPECT_GE(late, c.lateAtLeastMs - 10) << "stopped at " << c.stopAtMs << " ms";
    EXPECT_LE(late, kStopMs) << "stopped at " << c.stopAtMs << " ms";
  }
}

}  // namespace
}  // namespace spieluhr
