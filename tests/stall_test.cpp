// The program stopped (SIGSTOP) in a note and continued: on the silent device the tune goes on
// from where it was, every later note whole, and ends the stop late less the rest of that note.
// The two runs compared are measured from their first --follow line, as the tune starts, so that
// how long the program takes to start does not count; alone on the machine besides.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/deadline_clock.h"
#include "tests/run_program.h"

namespace spieluhr {
namespace {

constexpr int64_t kMs = 1'000'000;

struct Timed {
  int exitCode = -1;
  std::vector<std::string> lines;  ///< the --follow lines, one for each note
  int64_t firstLineNs = 0;         ///< when the first line came: the tune's start
  int64_t endNs = 0;               ///< when the program had ended
  int64_t stoppedNs = 0;           ///< from the stop to the continue, as sent
};

// Plays `score` on `-d none` with its --follow lines on a pipe. With `stopForMs`, the program is
// stopped once line `stopAtLine` has come and it waits in that note, and continued that much later.
Timed PlayStopped(const std::string& score, std::size_t stopAtLine, int64_t stopForMs) {
  const std::string dir = testing::MakeTempDir();
  const std::string path = dir + "/tune.txt";
  testing::WriteFile(path, score);
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(SPIELUHR_BINARY, SPIELUHR_BINARY, "-d", "none", "--follow", path.c_str(), nullptr);
    _exit(127);
  }
  close(out[1]);
  Timed timed;
  const int64_t giveUp = MonotonicNowNs() + 60'000 * kMs;
  int64_t stoppedAt = 0;
  bool continued = false;
  std::string pending;
  for (;;) {
    int64_t now = MonotonicNowNs();
    if (now > giveUp) {
      ADD_FAILURE() << "the program did not end";
      kill(child, SIGKILL);
      break;
    }
    if (stoppedAt != 0 && !continued && now >= stoppedAt + stopForMs * kMs) {
      kill(child, SIGCONT);
      timed.stoppedNs = MonotonicNowNs() - stoppedAt;
      continued = true;
    }
    int64_t waitMs = 100;
    if (stoppedAt != 0 && !continued) waitMs = std::clamp<int64_t>((stoppedAt + stopForMs * kMs - now) / kMs, 0, 100);
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(waitMs)) <= 0) continue;
    now = MonotonicNowNs();
    char block[4096];
    ssize_t n = read(out[0], block, sizeof block);
    if (n <= 0) break;  // the program has closed its output: it ends
    pending.append(block, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      timed.lines.push_back(pending.substr(0, end));
      if (timed.lines.size() == 1) timed.firstLineNs = now;
      if (stopForMs > 0 && stoppedAt == 0 && timed.lines.size() == stopAtLine) {
        // The line comes as the note begins, just before the program waits for its end.
        while (!testing::SleepsOnTheClockAlone(child) && MonotonicNowNs() < giveUp) usleep(200);
        stoppedAt = MonotonicNowNs();
        kill(child, SIGSTOP);
      }
    }
  }
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  timed.endNs = MonotonicNowNs();
  timed.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  unlink(path.c_str());
  rmdir(dir.c_str());
  return timed;
}

// Stopped just after a note began, that note ends when the program goes on and every later note is played
// whole: the tune ends the stop late, less the note. Caught up by dropping notes, it would end about on
// time; with the note played on after the stop, or again, the whole stop late.
TEST(Stall, TheTuneGoesOnAndEndsAtMostTheStopLate) {
  constexpr int kNotes = 6;
  constexpr int64_t kNoteMs = 500;  // a quarter at the start tempo
  constexpr std::size_t kStopAtLine = 3;
  constexpr int64_t kStopMs = 1000;
  // How late a busy machine may show a line or an end against the other run, or stop the program in its
  // note: the faults are a note or the whole stop away.
  constexpr int64_t kSlackMs = kNoteMs / 2;
  std::string score;
  for (int i = 0; i < kNotes; ++i) score += i % 2 == 0 ? "c4 " : "e4 ";
  score += "\r\n";
  // A wake-up of either run later than the schedule absorbs moves its end by as much, so a pair of runs
  // that is off is tried again, twice at the most: a fault of the stop is there in every pair.
  constexpr int kPairs = 3;
  for (int pair = 1; pair <= kPairs; ++pair) {
    const Timed plain = PlayStopped(score, 0, 0);
    ASSERT_EQ(plain.exitCode, 0);
    ASSERT_EQ(plain.lines.size(), std::size_t{kNotes});
    const Timed stopped = PlayStopped(score, kStopAtLine, kStopMs);
    ASSERT_EQ(stopped.exitCode, 0);
    EXPECT_EQ(stopped.lines, plain.lines) << "every note once, in its order and place";
    const int64_t late = (stopped.endNs - stopped.firstLineNs - (plain.endNs - plain.firstLineNs)) / kMs;
    const int64_t stopMs = stopped.stoppedNs / kMs;
    std::printf("pair %d, stopped %lld ms: %lld ms later than without the stop\n", pair, static_cast<long long>(stopMs),
                static_cast<long long>(late));
    EXPECT_GE(stopMs, kStopMs);
    const bool inTime = late >= stopMs - kNoteMs - kSlackMs && late <= stopMs - kNoteMs + kSlackMs;
    if (inTime || pair == kPairs) {
      EXPECT_GE(late, stopMs - kNoteMs - kSlackMs);
      EXPECT_LE(late, stopMs - kNoteMs + kSlackMs);
      break;
    }
  }
}

}  // namespace
}  // namespace spieluhr
