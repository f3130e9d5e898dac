#include "platform/signals.h"

#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <cstdio>
#include <cstring>

#include "score/program_end.h"

namespace spieluhr {

volatile std::sig_atomic_t g_breakRequested = 0;

namespace {

constexpr int kTerminatingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGPIPE};

// Written only while the handlers cannot run on them (before a device or terminal is registered,
// with the handled signals blocked), read by the handlers.
volatile int g_speakerFd = -1;
volatile SpeakerLine g_speakerLine = SpeakerLine::None;
volatile std::sig_atomic_t g_soundingHz = 0;
volatile int g_terminalFd = -1;
termios g_savedTerminal{};
termios g_keyModeTerminal{};

struct sigaction g_previous[std::size(kHandledSignals)]{};
bool g_installed = false;

// Runs a change to the handlers' data with the handled signals held back.
template <typename Change>
void WithSignalsBlocked(Change change) {
  sigset_t block;
  sigset_t old;
  sigemptyset(&block);
  for (int sig : kHandledSignals) sigaddset(&block, sig);
  sigprocmask(SIG_BLOCK, &block, &old);
  change();
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void SilenceSpeaker() {
  if (g_speakerFd >= 0) SendSpeakerTone(g_speakerFd, g_speakerLine, 0);
}

void RestoreTerminal() {
  if (g_terminalFd < 0) return;
  tcflush(g_terminalFd, TCIFLUSH);
  tcsetattr(g_terminalFd, TCSANOW, &g_savedTerminal);
}

void ResumeKeyModeAndTone() {
  if (g_terminalFd >= 0) tcsetattr(g_terminalFd, TCSANOW, &g_keyModeTerminal);
  if (g_speakerFd >= 0 && g_soundingHz != 0)
    SendSpeakerTone(g_speakerFd, g_speakerLine, static_cast<uint16_t>(g_soundingHz));
}

void RaiseWithDefaultAction(int sig) {
  signal(sig, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(sig);
}

void OnTerminatingSignal(int sig) {
  int savedErrno = errno;
  SilenceSpeaker();
  if (g_pendingSignal != 0) {
    // The player did not get to its clean-up after the first one: do the essential part here.
    RestoreTerminal();
    RaiseWithDefaultAction(sig);
    _exit(128 + sig);
  }
  g_pendingSignal = sig;
  errno = savedErrno;
}

void OnInterruptAsBreak(int) { g_breakRequested = 1; }

void OnStop(int) {
  int savedErrno = errno;
  SilenceSpeaker();
  RestoreTerminal();
  RaiseWithDefaultAction(SIGTSTP);
  // Here again after SIGCONT.
  struct sigaction again {};
  again.sa_handler = OnStop;
  sigemptyset(&again.sa_mask);
  for (int other : kTerminatingSignals) sigaddset(&again.sa_mask, other);
  sigaction(SIGTSTP, &again, nullptr);
  ResumeKeyModeAndTone();
  errno = savedErrno;
}

void OnContinue(int) {
  int savedErrno = errno;
  ResumeKeyModeAndTone();
  errno = savedErrno;
}

}  // namespace

bool RefuseSetId() {
  if (getuid() == geteuid() && getgid() == getegid()) return false;
  std::fputs("spieluhr: refusing to run set-user-ID or set-group-ID; it opens only what its user may open\n",
             stderr);
  return true;
}

void InstallSignalHandlers(bool interruptIsBreak) {
  if (g_installed) return;
  g_installed = true;
  g_pendingSignal = 0;
  g_breakRequested = 0;
  for (std::size_t i = 0; i < std::size(kHandledSignals); ++i) {
    int sig = kHandledSignals[i];
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocked wait or read returns EINTR and the player notices the signal.
    for (int other : kTerminatingSignals) sigaddset(&action.sa_mask, other);
    if (sig == SIGPIPE) {
      action.sa_handler = SIG_IGN;
    } else if (sig == SIGTSTP) {
      action.sa_handler = OnStop;
    } else if (sig == SIGCONT) {
      action.sa_handler = OnContinue;
    } else if (sig == SIGINT && interruptIsBreak) {
      action.sa_handler = OnInterruptAsBreak;
    } else {
      action.sa_handler = OnTerminatingSignal;
    }
    sigaction(sig, &action, &g_previous[i]);
  }
}

void RemoveSignalHandlers() {
  if (!g_installed) return;
  g_installed = false;
  for (std::size_t i = 0; i < std::size(kHandledSignals); ++i) sigaction(kHandledSignals[i], &g_previous[i], nullptr);
}

void RegisterSpeaker(int fd, SpeakerLine line) {
  WithSignalsBlocked([&] {
    g_speakerFd = fd;
    g_speakerLine = line;
    g_soundingHz = 0;
  });
}

void NoteSoundingTone(uint16_t hz) { g_soundingHz = hz; }

void RegisterTerminal(int fd, const termios& saved, const termios& keyMode) {
  WithSignalsBlocked([&] {
    g_terminalFd = fd;
    g_savedTerminal = saved;
    g_keyModeTerminal = keyMode;
  });
}

void DieOfSignal(int signal) {
  RemoveSignalHandlers();
  RaiseWithDefaultAction(signal);
  _exit(128 + signal);
}

}  // namespace spieluhr
