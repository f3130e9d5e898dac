// The program as a process on a pseudo-terminal that is its controlling terminal:
// keys typed there steer the tune, and every way out leaves the terminal's settings
// exactly as they were.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/run_program.h"

namespace spieluhr {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct PtyRun {
  int exitCode = -1;
  int signal = 0;
  std::string out;
  double seconds = 0;
  bool settingsRestored = false;
};

bool SameSettings(const termios& a, const termios& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// 16 thirty-seconds at the start tempo: one second of tune.
std::string ShortNotes() {
  std::string score;
  for (int i = 0; i < 16; ++i) score += "c32 ";
  return score + "\r\n";
}

// A minute of short notes, for what must end long before the tune would: a busy machine may be
// slow by a second, never by most of a minute.
std::string MinuteOfShortNotes() {
  std::string score;
  for (int i = 0; i < 960; ++i) score += "c32 ";
  return score + "\r\n";
}
constexpr double kWellBeforeTheEnd = 20;

class PtySession {
 public:
  /// Starts the program with `args`; the score comes from a file, or is typed on the terminal when empty.
  /// With `stuckOutput` the echo goes to a pipe that nobody reads; with `inBackground` the program
  /// starts as a background job, as after `&`.
  PtySession(const std::vector<std::string>& args, const std::string& score, bool stuckOutput = false,
             bool inBackground = false) {
    if (stuckOutput) {
      EXPECT_EQ(pipe(stuck_), 0);
    }
    EXPECT_EQ(pipe(jobControl_), 0);
    dir_ = testing::MakeTempDir();
    scorePath_ = dir_ + "/score";
    outPath_ = dir_ + "/stdout";
    errPath_ = dir_ + "/stderr";
    testing::WriteFile(scorePath_, score);
    EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    tcgetattr(slave_, &before_);
    std::vector<std::string> argvStrings{SPIELUHR_BINARY};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    bool scoreOnTerminal = score.empty();
    int pidPipe[2];
    EXPECT_EQ(pipe(pidPipe), 0);
    start_ = Clock::now();
    // A small shell: a session on the terminal, the program in its own process group (so that a
    // stop is not discarded as it would be for an orphaned group), its end passed on; it moves the
    // job between foreground and background when told to, as `fg` and `bg` do.
    shell_ = fork();
    if (shell_ == 0) {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      sigset_t ttou;
      sigemptyset(&ttou);
      sigaddset(&ttou, SIGTTOU);
      pid_t program = fork();
      if (program == 0) {
        setpgid(0, 0);
        if (!inBackground) {
          sigprocmask(SIG_BLOCK, &ttou, nullptr);
          tcsetpgrp(slave_, getpid());
          sigprocmask(SIG_UNBLOCK, &ttou, nullptr);
        }
        int in = scoreOnTerminal ? slave_ : open(scorePath_.c_str(), O_RDONLY);
        int out = stuckOutput ? stuck_[1] : open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        close(master_);
        close(slave_);
        close(pidPipe[0]);
        close(pidPipe[1]);
        close(jobControl_[0]);
        close(jobControl_[1]);
        execv(argv[0], argv.data());
        _exit(127);
      }
      setpgid(program, program);
      if (write(pidPipe[1], &program, sizeof program) != sizeof program) _exit(126);
      int status = 0;
      sigprocmask(SIG_BLOCK, &ttou, nullptr);
      while (waitpid(program, &status, WNOHANG) == 0) {
        pollfd p{jobControl_[0], POLLIN, 0};
        char command = 0;
        if (poll(&p, 1, 5) <= 0 || read(jobControl_[0], &command, 1) != 1) continue;
        tcsetpgrp(slave_, command == 'f' ? program : getpgrp());
        kill(-program, SIGCONT);
      }
      if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        kill(getpid(), WTERMSIG(status));
      }
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
    }
    close(pidPipe[1]);
    close(jobControl_[0]);
    if (stuckOutput) close(stuck_[1]);
    EXPECT_EQ(read(pidPipe[0], &program_, sizeof program_), ssize_t(sizeof program_));
    close(pidPipe[0]);
  }

  ~PtySession() {
    if (shell_ > 0) {
      kill(program_, SIGKILL);
      kill(shell_, SIGKILL);
      waitpid(shell_, nullptr, 0);
    }
    close(master_);
    close(slave_);
    close(jobControl_[1]);
    if (stuck_[0] >= 0) close(stuck_[0]);
    for (const std::string& p : {scorePath_, outPath_, errPath_}) unlink(p.c_str());
    rmdir(dir_.c_str());
  }

  /// Waits until the terminal is in key mode (or, with `keyMode` false, back in line mode).
  bool WaitForKeyMode(bool keyMode = true) {
    for (auto until = Clock::now() + 20s; Clock::now() < until; std::this_thread::sleep_for(1ms)) {
      Drain();
      termios now{};
      tcgetattr(master_, &now);
      if (((now.c_lflag & ICANON) == 0) == keyMode) return true;
    }
    return false;
  }

  /// Waits until the pipe nobody reads is full, so that the program's next write blocks.
  bool WaitForStuckOutput() {
    int capacity = fcntl(stuck_[0], F_GETPIPE_SZ);
    for (auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(1ms)) {
      int queued = 0;
      if (ioctl(stuck_[0], FIONREAD, &queued) == 0 && queued >= capacity) return true;
    }
    return false;
  }

  void Type(const std::string& bytes) { EXPECT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  void Signal(int sig) { kill(program_, sig); }

  /// Waits until the program sleeps in a note: in a wait that watches nothing but the time.
  bool WaitInNote() {
    for (auto until = Clock::now() + 20s; Clock::now() < until; std::this_thread::sleep_for(1ms)) {
      Drain();
      if (testing::SleepsOnTheClockAlone(program_)) return true;
    }
    return false;
  }

  /// Types `key`, which the terminal turns into `sig`, or sends `sig` itself when `key` is empty, and
  /// waits until the program has taken it: a second one sent before would merge with it.
  void SendAndWaitUntilTaken(int sig, const std::string& key = "") {
    const long sleepsBefore = testing::StateOf(program_).sleeps;
    if (key.empty()) {
      Signal(sig);
    } else {
      Type(key);
      // The terminal takes typed bytes in later, on a kernel worker that a busy machine runs late; until
      // then the key is no signal, and the program, which wakes every 10 ms in a note to look at the keys,
      // would seem to have taken it. Polling the terminal's other end takes them in at once.
      pollfd typed{slave_, POLLIN, 0};
      poll(&typed, 1, 0);
    }
    for (auto until = Clock::now() + 20s; Clock::now() < until; std::this_thread::sleep_for(1ms)) {
      Drain();
      if (testing::SignalTaken(program_, sig, sleepsBefore)) return;
    }
    ADD_FAILURE() << "the program did not take signal " << sig;
  }

  /// True while the program has not ended.
  bool Running() { return shell_ > 0 && waitpid(shell_, &endStatus_, WNOHANG) == 0; }

  /// As the shell's `fg`: the program gets the terminal and is continued.
  void Foreground() { EXPECT_EQ(write(jobControl_[1], "f", 1), 1); }
  /// As the shell's `bg`: the shell keeps the terminal and the program is continued.
  void Background() { EXPECT_EQ(write(jobControl_[1], "b", 1), 1); }

  /// True while the program is stopped.
  bool Stopped() const { return testing::StateOf(program_).state == 'T'; }

  /// Waits until the program has stopped; true when it did.
  bool WaitForStop() {
    for (auto until = Clock::now() + 20s; Clock::now() < until; std::this_thread::sleep_for(1ms))
      if (Stopped()) return true;
    return false;
  }

  /// Waits until the echo has `bytes` bytes: the program has read and played that far.
  bool WaitForEcho(std::size_t bytes) {
    for (auto until = Clock::now() + 20s; Clock::now() < until; std::this_thread::sleep_for(1ms)) {
      Drain();
      if (Echo().size() >= bytes) return true;
    }
    return false;
  }

  /// True while the terminal reads lines (not keys) and Enter gives CR, as a typed score needs.
  bool InLineModeWithCrLineEnds() const {
    termios now{};
    tcgetattr(master_, &now);
    return (now.c_lflag & ICANON) != 0 && (now.c_iflag & ICRNL) == 0 && now.c_cc[VEOL] == '\r';
  }

  /// Waits until the program has set the terminal up for a typed score.
  bool WaitForLineModeWithCrLineEnds() const {
    for (auto until = Clock::now() + 20s; Clock::now() < until; std::this_thread::sleep_for(1ms))
      if (InLineModeWithCrLineEnds()) return true;
    return false;
  }

  /// The program's echo so far.
  std::string Echo() const { return testing::ReadFile(outPath_); }

  bool SettingsAsBefore() const {
    termios now{};
    tcgetattr(master_, &now);
    return SameSettings(now, before_);
  }

  /// Waits for the end (killing the program after 45 s) and looks at the terminal.
  PtyRun Finish() {
    PtyRun run;
    int status = 0;
    for (auto until = Clock::now() + 45s;; std::this_thread::sleep_for(1ms)) {
      Drain();
      if (waitpid(shell_, &status, WNOHANG) == shell_) break;
      if (Clock::now() > until) {
        ADD_FAILURE() << "the program did not end";
        kill(program_, SIGKILL);
        waitpid(shell_, &status, 0);
        break;
      }
    }
    shell_ = -1;
    run.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.out = testing::ReadFile(outPath_);
    run.settingsRestored = SettingsAsBefore();
    EXPECT_EQ(testing::ReadFile(errPath_), "");
    return run;
  }

 private:
  // Whatever the terminal echoes is read away, so that nothing blocks on a full terminal.
  void Drain() {
    char buffer[256];
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) && read(master_, buffer, sizeof buffer) > 0) {
    }
  }

  std::string dir_, scorePath_, outPath_, errPath_;
  int master_ = -1;
  int slave_ = -1;
  termios before_{};
  int stuck_[2] = {-1, -1};
  int jobControl_[2] = {-1, -1};  ///< to the shell: 'f' for fg, 'b' for bg
  int endStatus_ = 0;
  pid_t shell_ = -1;
  pid_t program_ = -1;
  Clock::time_point start_;
};

bool PseudoTerminalsAvailable() {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
  close(master);
  close(slave);
  return true;
}

class Terminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PseudoTerminalsAvailable()) GTEST_SKIP() << "this machine gives out no pseudo-terminals";
  }
};

struct KeyCase {
  const char* name;
  std::string keys;
  int exitCode;
  std::string tempoLine;  // the line the key shows, or empty for a key that changes nothing
  bool endsEarly;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

// A table of cases, each played on a pseudo-terminal of its own.
template <typename Case>
class PtyCases : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!PseudoTerminalsAvailable()) GTEST_SKIP() << "this machine gives out no pseudo-terminals";
  }
};

using TerminalKeys = PtyCases<KeyCase>;

TEST_P(TerminalKeys, SteerTheTuneAndTheSettingsComeBackUnchanged) {
  const KeyCase& c = GetParam();
  const std::string score = c.endsEarly ? MinuteOfShortNotes() : ShortNotes();
  PtySession session({"-d", "none"}, score);
  ASSERT_TRUE(session.WaitForKeyMode());
  session.Type(c.keys);
  PtyRun run = session.Finish();
  EXPECT_EQ(run.exitCode, c.exitCode);
  EXPECT_TRUE(run.settingsRestored);
  if (!c.tempoLine.empty()) {
    EXPECT_NE(run.out.find(c.tempoLine), std::string::npos) << run.out;
  } else if (!c.endsEarly) {
    EXPECT_EQ(run.out, score);
  }
  if (c.endsEarly) {
    EXPECT_LT(run.seconds, kWellBeforeTheEnd);
  } else {
    EXPECT_GT(run.seconds, 0.9);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, TerminalKeys,
                         ::testing::Values(KeyCase{"UpperE", "E", 0, "", true}, KeyCase{"LowerE", "e", 0, "", true},
                                           KeyCase{"UpperS", "S", 0, "\r\nTempo = 1900\r\n", false},
                                           KeyCase{"LowerS", "s", 0, "\r\nTempo = 1900\r\n", false},
                                           KeyCase{"UpperL", "L", 0, "\r\nTempo = 2100\r\n", false},
                                           KeyCase{"LowerL", "l", 0, "\r\nTempo = 2100\r\n", false},
                                           KeyCase{"OtherKey", "x", 0, "", false},
                                           KeyCase{"F4IsNotS", "\x1bOS", 0, "", false},
                                           KeyCase{"CursorUp", "\x1b[A", 0, "", false},
                                           KeyCase{"DeleteIsNotS", "\x1b[3~", 0, "", false},
                                           KeyCase{"CtrlCBreaksOff", "\x03", 255, "", true}),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(Terminal, TerminatingSignalsDuringANoteEndByThatSignalWithTheTerminalRestored) {
  // SIGINT is missing here: with the keys on a terminal it is Ctrl-C, the break key.
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    PtySession session({"-d", "none"}, "%D30000 c1 c1\r\n");
    ASSERT_TRUE(session.WaitForKeyMode());
    ASSERT_TRUE(session.WaitInNote());
    session.Signal(sig);
    PtyRun run = session.Finish();
    EXPECT_EQ(run.signal, sig);
    EXPECT_LT(run.seconds, kWellBeforeTheEnd);
    EXPECT_TRUE(run.settingsRestored);
  }
}

TEST_F(Terminal, ASecondSignalEndsAProgramStuckOnItsOutputWithTheTerminalRestored) {
  std::string score;
  for (int i = 0; i < 50000; ++i) score += "+-";
  PtySession session({"-d", "none"}, score + "c1\r\n", true);
  ASSERT_TRUE(session.WaitForKeyMode());
  ASSERT_TRUE(session.WaitForStuckOutput());
  session.SendAndWaitUntilTaken(SIGTERM);
  ASSERT_TRUE(session.Running()) << "the first signal waits for the blocked write";
  session.Signal(SIGTERM);
  PtyRun run = session.Finish();
  EXPECT_EQ(run.signal, SIGTERM);
  EXPECT_TRUE(run.settingsRestored);
}

struct SignalKeyCase {
  const char* name;
  std::vector<std::string> presses;  ///< typed during the first note, each once the one before was taken
  int pressSignal;                   ///< what the terminal sends for a press
  int exitCode;
  int signal;
  bool atOnce;  ///< ends during the note, long before it would end; else only after it
};

void PrintTo(const SignalKeyCase& c, std::ostream* os) { *os << c.name; }

using TerminalSignalKeys = PtyCases<SignalKeyCase>;

TEST_P(TerminalSignalKeys, ActWhenTheyShouldAndTheSettingsComeBackUnchanged) {
  const SignalKeyCase& c = GetParam();
  // Notes of 30 s for what acts at once; of 2 s for what waits for the note.
  PtySession session({"-d", "none"}, c.atOnce ? "%D30000 c1 c1\r\n" : "%D2000 c1 c1 c1\r\n");
  ASSERT_TRUE(session.WaitForKeyMode());
  ASSERT_TRUE(session.WaitInNote());
  for (const std::string& press : c.presses) session.SendAndWaitUntilTaken(c.pressSignal, press);
  PtyRun run = session.Finish();
  EXPECT_EQ(run.exitCode, c.exitCode);
  EXPECT_EQ(run.signal, c.signal);
  EXPECT_TRUE(run.settingsRestored);
  if (c.atOnce) {
    EXPECT_LT(run.seconds, kWellBeforeTheEnd);
  } else {
    EXPECT_GT(run.seconds, 1.9);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TerminalSignalKeys,
    ::testing::Values(SignalKeyCase{"OneCtrlCActsAfterTheNote", {"\x03"}, SIGINT, 255, 0, false},
                      SignalKeyCase{"ASecondCtrlCActsAtOnce", {"\x03", "\x03"}, SIGINT, 255, 0, true},
                      SignalKeyCase{"CtrlBackslashQuitsAtOnce", {"\x1c"}, SIGQUIT, -1, SIGQUIT, true}),
    [](const ::testing::TestParamInfo<SignalKeyCase>& info) { return std::string(info.param.name); });

TEST_F(Terminal, TheEndKeyEndsTheNoteAtOnce) {
  PtySession session({"-d", "none"}, "%D30000 c1 c1\r\n");
  ASSERT_TRUE(session.WaitForKeyMode());
  ASSERT_TRUE(session.WaitInNote());
  session.Type("e");
  PtyRun run = session.Finish();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_LT(run.seconds, kWellBeforeTheEnd);
  EXPECT_TRUE(run.settingsRestored);
}

TEST_F(Terminal, AStopGivesTheTerminalBackAndContinuingTakesItAgain) {
  struct Stop {
    const char* name;
    std::function<void(PtySession&)> stop;
  };
  const Stop stops[] = {{"Ctrl-Z", [](PtySession& s) { s.Type("\x1a"); }},
                        {"SIGTSTP", [](PtySession& s) { s.Signal(SIGTSTP); }}};
  for (const Stop& how : stops) {
    SCOPED_TRACE(how.name);
    PtySession session({"-d", "none"}, "%D30000 c1 c1\r\n");
    ASSERT_TRUE(session.WaitForKeyMode());
    ASSERT_TRUE(session.WaitInNote());
    how.stop(session);
    ASSERT_TRUE(session.WaitForStop());
    EXPECT_TRUE(session.SettingsAsBefore());
    session.Foreground();
    EXPECT_TRUE(session.WaitForKeyMode());
    // The keys are back: a second Ctrl-C ends the 30 s note at once.
    ASSERT_TRUE(session.WaitInNote());
    session.SendAndWaitUntilTaken(SIGINT, "\x03");
    session.SendAndWaitUntilTaken(SIGINT, "\x03");
    PtyRun run = session.Finish();
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_LT(run.seconds, kWellBeforeTheEnd);
    EXPECT_TRUE(run.settingsRestored);
  }
}

TEST_F(Terminal, InTheBackgroundPlayGoesOnWithoutTouchingTheTerminalAndTheForegroundGivesTheKeysBack) {
  // Stopped and sent to the background with `bg`, or started there with `&`.
  for (bool startedInBackground : {false, true}) {
    SCOPED_TRACE(startedInBackground ? "started with &" : "stopped, then bg");
    PtySession session({"-d", "none"}, ShortNotes() + MinuteOfShortNotes(), false, startedInBackground);
    if (!startedInBackground) {
      ASSERT_TRUE(session.WaitForKeyMode());
      session.Signal(SIGTSTP);
      ASSERT_TRUE(session.WaitForStop());
      session.Background();
    }
    // The echo goes to its file in blocks of 128 bytes: the second second of the tune has begun.
    EXPECT_TRUE(session.WaitForEcho(128)) << "the tune does not go on in the background";
    EXPECT_FALSE(session.Stopped()) << "a background job that touches the terminal is stopped by it";
    EXPECT_TRUE(session.Running());
    EXPECT_TRUE(session.SettingsAsBefore());
    session.Foreground();
    ASSERT_TRUE(session.WaitForKeyMode());
    session.Type("e");
    PtyRun run = session.Finish();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_LT(run.seconds, kWellBeforeTheEnd);
    EXPECT_TRUE(run.settingsRestored);
  }
}

TEST_F(Terminal, AScoreTypedOnTheTerminalLeavesItInLineModeAndCtrlCBreaksOff) {
  PtySession session({"-d", "none"}, "");
  std::string typed = "%D30000";
  for (int i = 0; i < 64; ++i) typed += " c32";
  session.Type(typed + " \x04");
  ASSERT_TRUE(session.WaitInNote());
  EXPECT_TRUE(session.InLineModeWithCrLineEnds());
  session.Type("\x03");
  PtyRun run = session.Finish();
  EXPECT_EQ(run.exitCode, 255);
  EXPECT_LT(run.seconds, kWellBeforeTheEnd);
  EXPECT_TRUE(run.settingsRestored);
}

TEST_F(Terminal, ATypedScoreEndsItsLinesWithEnter) {
  PtySession session({"-d", "none"}, "");
  // What is typed before the program has set the terminal up would be read the old way.
  ASSERT_TRUE(session.WaitForLineModeWithCrLineEnds());
  session.Type("%D0 c4 d4\r");
  session.Type("e4\r");
  session.Type("\x04");
  PtyRun run = session.Finish();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(session.Echo(), "%D0 c4 d4\r\ne4\r\n");
  EXPECT_TRUE(run.settingsRestored);
}

// Rendering and checking read a typed score as play does: Enter ends a line with CR, Ctrl-D the
// score, and Ctrl-C (an ending signal there) leaves the terminal as it was.
TEST_F(Terminal, ATypedScoreIsReadAlikeForRenderingAndChecking) {
  std::string dir = testing::MakeTempDir();
  std::string wav = dir + "/typed.wav";
  const std::vector<std::string> modes[] = {{"-o", wav}, {"--check"}};
  for (const std::vector<std::string>& mode : modes) {
    SCOPED_TRACE(mode[0]);
    for (bool interrupted : {false, true}) {
      SCOPED_TRACE(interrupted ? "Ctrl-C" : "Ctrl-D");
      PtySession session(mode, "");
      ASSERT_TRUE(session.WaitForLineModeWithCrLineEnds());
      session.Type("c4 d4\r");
      session.Type(interrupted ? "e4\x03" : "e4\r\x04");
      PtyRun run = session.Finish();
      EXPECT_TRUE(run.settingsRestored);
      if (interrupted) {
        EXPECT_EQ(run.signal, SIGINT);
        continue;
      }
      EXPECT_EQ(run.exitCode, 0);
      if (mode[0] == "--check") {
        EXPECT_NE(run.out.find("notes                    3\n"), std::string::npos) << run.out;
      } else {
        EXPECT_EQ(run.out, "c4 d4\r\ne4\r\n");
        struct stat st {};
        EXPECT_EQ(stat(wav.c_str(), &st), 0);
        EXPECT_GT(st.st_size, 44);
      }
    }
  }
  unlink(wav.c_str());
  rmdir(dir.c_str());
}

TEST(Privileges, TheProgramRefusesToRunSetUserId) {
  if (geteuid() != 0) GTEST_SKIP() << "making a set-user-ID copy for another user needs root";
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the leak checker cannot run in a set-user-ID process";
#endif
  std::string dir = testing::MakeTempDir();
  struct statvfs fs {};
  if (statvfs(dir.c_str(), &fs) == 0 && (fs.f_flag & ST_NOSUID) != 0) GTEST_SKIP() << "set-user-ID is off here";
  std::string copy = dir + "/spieluhr";
  {
    std::ifstream from(SPIELUHR_BINARY, std::ios::binary);
    std::ofstream to(copy, std::ios::binary);
    to << from.rdbuf();
  }
  ASSERT_EQ(chown(copy.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(copy.c_str(), 04755), 0);
  chmod(dir.c_str(), 0755);
  std::string errPath = dir + "/stderr";
  pid_t child = fork();
  if (child == 0) {
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execl(copy.c_str(), copy.c_str(), "-d", "none", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 77) << status;
  EXPECT_NE(testing::ReadFile(errPath).find("refusing to run set-user-ID"), std::string::npos);
  unlink(errPath.c_str());
  unlink(copy.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace spieluhr
