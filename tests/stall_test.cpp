// The program stopped (SIGSTOP) in the middle of a note and continued: on the silent device the
// tune goes on from where it was and ends at most the stop late. Alone on the machine, so that
// the two runs compared start alike.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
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

// Stopped among short notes, the note it was stopped in ends when it continues and every later
// note is played whole: the tune ends the stop late, less what was left of that note. Caught up
// by dropping notes it would end on time; with a note played again, later still.
TEST(Stall, TheTuneGoesOnAndEndsAtMostTheStopLate) {
  constexpr int kNotes = 40;
  constexpr int64_t kNoteMs = 62;  // a 32nd at the start tempo
  constexpr int64_t kStopMs = 300;
  // A few ms either way are the scheduler's.
  constexpr int64_t kSlackMs = 30;
  std::string score;
  for (int i = 0; i < kNotes; ++i) score += i % 2 == 0 ? "c32 " : "e32 ";
  score += "\r\n";
  const Timed plain = PlayStopped(score, 0, 0);
  ASSERT_EQ(plain.exitCode, 0);
  const Timed stopped = PlayStopped(score, 700, kStopMs);
  ASSERT_EQ(stopped.exitCode, 0);
  const int64_t late = stopped.ms - plain.ms;
  std::printf("stopped %lld ms: %lld ms later than without the stop\n", static_cast<long long>(kStopMs),
              static_cast<long long>(late));
  EXPECT_GE(late, kStopMs - kNoteMs - kSlackMs);
  EXPECT_LE(late, kStopMs + kSlackMs);
}

}  // namespace
}  // namespace spieluhr
