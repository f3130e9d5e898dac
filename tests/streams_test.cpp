// The standard streams: when the echo reaches the system, and every failed read or write.

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/deadline_clock.h"
#include "player/player.h"
#include "score/cancel.h"
#include "score_runner.h"

namespace spieluhr {
namespace {

using testing::MemoryFile;
using testing::ReadAll;

// Notes what has reached the echo's reader each time a note starts to wait.
class EchoProbe final : public ToneDevice {
 public:
  explicit EchoProbe(int readFd) : readFd_(readFd) {}
  void StartTone(uint16_t) override {}
  void StopTone() override {}
  void WaitMs(uint16_t) override { seen.push_back(Drain()); }

  std::string Drain() {
    std::string got;
    char chunk[512];
    ssize_t n;
    while ((n = read(readFd_, chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<std::size_t>(n));
    return got;
  }

  std::vector<std::string> seen;

 private:
  int readFd_;
};

TEST(Echo, ReachesATerminalBeforeTheNoteSounds) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  fcntl(master, F_SETFL, O_NONBLOCK);
  EchoProbe probe(master);
  NoKeyboard keys;
  PlayerState s;
  int in = MemoryFile("c4 d4\r\ne2");
  RunPlayer(s, in, slave, Platform{&probe, &keys});
  usleep(20'000);
  probe.seen.push_back(probe.Drain());
  EXPECT_EQ(probe.seen, (std::vector<std::string>{"c4 d", "4\r\ne", "2", "", ""}));
  close(in);
  close(slave);
  close(master);
}

TEST(Echo, GoesToAFileIn128ByteBlocks) {
  std::string score(300, ' ');
  score.replace(129, 2, "p4");
  score[200] = 'c';
  int in = MemoryFile(score);
  int out = MemoryFile("");
  struct SizeProbe final : ToneDevice {
    int fd;
    std::vector<off_t> sizes;
    void StartTone(uint16_t) override {}
    void StopTone() override {}
    void WaitMs(uint16_t) override {
      struct stat st {};
      fstat(fd, &st);
      sizes.push_back(st.st_size);
    }
  } probe;
  probe.fd = out;
  NoKeyboard keys;
  PlayerState s;
  RunPlayer(s, in, out, Platform{&probe, &keys});
  EXPECT_EQ(probe.sizes, (std::vector<off_t>{128, 256, 256}));  // the rest, the note, the final pause
  EXPECT_EQ(ReadAll(out), score);
  close(in);
  close(out);
}

TEST(RuntimeError, ReadingADirectoryIsReportedOnTheEcho) {
  int dir = open("/", O_RDONLY | O_DIRECTORY);
  int out = MemoryFile("");
  RecordingDevice device;
  PlayerState s;
  PlayerResult r = RunPlayer(s, dir, out, device.AsPlatform());
  EXPECT_EQ(r.exitCode, 21);
  EXPECT_EQ(ReadAll(out), "Runtime error 021 at 0001:0010.\r\n");
  EXPECT_TRUE(device.waits.empty());
  EXPECT_EQ(device.finishCalls, 1);
  close(dir);
  close(out);
}

// Runs `score` in a child whose echo goes to `echoFd`, with stderr captured; returns the exit code.
int RunInChild(const std::string& score, int echoFd, std::string* stderrText, rlim_t fileSizeLimit = RLIM_INFINITY) {
  int errPipe[2];
  if (pipe(errPipe) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(errPipe[1], STDERR_FILENO);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    int in = MemoryFile(score);
    rlimit limit{fileSizeLimit, fileSizeLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
    RecordingDevice device;
    static PlayerState s;
    _exit(RunPlayer(s, in, echoFd, device.AsPlatform()).exitCode);
  }
  close(errPipe[1]);
  *stderrText = ReadAll(errPipe[0]);
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RuntimeError, AFullDeviceFailsAtTheFirstEcho) {
  int full = open("/dev/full", O_WRONLY);
  std::string err;
  EXPECT_EQ(RunInChild("c4 d4", full, &err), 28);
  EXPECT_EQ(err, "Runtime error 028 at 0002:0020.\r\n");
  close(full);
}

TEST(RuntimeError, AClosedPipeIsBrokenNotSilent) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  std::string err;
  EXPECT_EQ(RunInChild("c4", fds[1], &err), 32);
  EXPECT_EQ(err, "Runtime error 032 at 0002:0030.\r\n");  // the echo was still in the buffer at the end
  close(fds[1]);
}

TEST(RuntimeError, AClosedEchoFailsAtTheEndNotReportedAsSuccess) {
  std::string err;
  EXPECT_EQ(RunInChild("c4", 1000, &err), 9);
  EXPECT_EQ(err, "Runtime error 009 at 0002:0030.\r\n");
}

TEST(RuntimeError, AFileThatTakesLessThanAskedIs101) {
  char path[] = "/tmp/spieluhr-shortXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  std::string err;
  std::string score(200, ' ');
  EXPECT_EQ(RunInChild(score, fd, &err, 100), 101);
  EXPECT_EQ(err, "Runtime error 101 at 0002:0020.\r\n");  // the full file cannot take the report
  close(fd);
}

TEST(DeadlineClock, AbsorbsSmallLagsAndRestartsAfterLongOnes) {
  DeadlineClock clock;
  clock.WaitMs(5);
  int64_t first = clock.LastDeadlineNs();
  usleep(5'000);  // reading between notes
  // On a busy machine the 5 ms may last longer than the lag the clock absorbs; then it must restart.
  // The clock reads the time a moment after this test does, and a busy machine can lengthen the lag
  // in between: which lag it met shows in the deadline it took.
  int64_t lagNs = MonotonicNowNs() - first;
  clock.WaitMs(5);
  if (clock.LastDeadlineNs() == first + 5'000'000) {
    EXPECT_LE(lagNs, kMaxAbsorbedLagNs) << "a longer lag must restart the schedule";
  } else {
    EXPECT_GT(clock.LastDeadlineNs() - 5'000'000 - first, kMaxAbsorbedLagNs) << "a small lag must be made up";
    EXPECT_GE(clock.LastDeadlineNs(), first + lagNs + 5'000'000);
  }
  usleep(40'000);  // a terminal waiting for a typed line
  int64_t before = MonotonicNowNs();
  clock.WaitMs(5);
  EXPECT_GE(clock.LastDeadlineNs(), before + 5'000'000);
  EXPECT_GE(MonotonicNowNs(), clock.LastDeadlineNs());
}

}  // namespace
}  // namespace spieluhr

namespace spieluhr {
namespace {

void IgnoreSignal(int) {}

// Feeds `text` into a pipe's write end one byte at a time, pausing `pauseMs` between bytes.
std::thread SlowWriter(int fd, std::string text, int pauseMs) {
  return std::thread([fd, text = std::move(text), pauseMs] {
    for (char c : text) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
      if (write(fd, &c, 1) != 1) break;
    }
    close(fd);
  });
}

TEST(ScoreInput, ANonBlockingPipeThatIsEmptyIsWaitedOnNotFailed) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  std::thread writer = SlowWriter(fds[1], "c4 d", 5);
  auto run = testing::RunScoreFrom(fds[0]);
  writer.join();
  EXPECT_EQ(run.result.exitCode, 0);
  EXPECT_EQ(run.echo, "c4 d");
  close(fds[0]);
}

TEST(ScoreInput, AnInterruptedReadIsRetriedNotReported) {
  struct sigaction action {};
  action.sa_handler = IgnoreSignal;  // no SA_RESTART: the read returns EINTR
  struct sigaction previous {};
  sigaction(SIGUSR1, &action, &previous);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pthread_t reader = pthread_self();
  std::thread interrupter([reader] {
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      pthread_kill(reader, SIGUSR1);
    }
  });
  std::thread writer = SlowWriter(fds[1], "e8", 30);
  auto run = testing::RunScoreFrom(fds[0]);
  interrupter.join();
  writer.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(run.result.exitCode, 0);
  EXPECT_EQ(run.echo, "e8");
  EXPECT_EQ(run.device.tones, (std::vector<RecordedTone>{{0, 330, 250}}));
  close(fds[0]);
}

}  // namespace
}  // namespace spieluhr

namespace spieluhr {
namespace {

// A signal that came while the player was busy, not waiting, is acted on before the next sleep or item.
class SignalledEarly : public ::testing::Test {
 protected:
  void SetUp() override { RequestStop(SIGTERM); }
  void TearDown() override { ClearStopRequest(); }
};

TEST_F(SignalledEarly, TheNextSleepDoesNotStart) {
  int64_t start = MonotonicNowNs();
  DeadlineClock clock;
  EXPECT_THROW(clock.WaitMs(60'000), ProgramEnd);
  EXPECT_LT(MonotonicNowNs() - start, 1'000'000'000);
}

TEST_F(SignalledEarly, ARunOfZeroLengthNotesEndsAtTheNextItem) {
  auto run = testing::RunScore("%D0 c4 d4 e4");
  EXPECT_EQ(run.result.signal, SIGTERM);
  EXPECT_TRUE(run.device.tones.empty());
  EXPECT_EQ(run.echo, "%");  // the first character was read before the loop began
}

}  // namespace
}  // namespace spieluhr
