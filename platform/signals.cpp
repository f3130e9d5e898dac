#include "platform/signals.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "score/cancel.h"
#include "score/exit_status.h"

namespace spieluhr {

volatile std::sig_atomic_t g_breakRequested = kBreakNone;
volatile std::sig_atomic_t g_continued = 0;

namespace {

// Faults, or signals sent as if they were one: there is no going on, so the handler does the
// essential clean-up itself and the program dies at once the way it would have.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// Signals that end the program by default and come from outside, the real-time ones besides:
// their handlers ask the player to stop, and it notices at its next wait or read and cleans up in order.
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,  SIGALRM,
                                  SIGPROF, SIGVTALRM, SIGXCPU, SIGPOLL, SIGPWR,  SIGSTKFLT};

void AddEndingSignals(sigset_t& set) {
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
}

// Written only while the handlers cannot run on them (before a device or terminal is registered,
// with the handled signals blocked), read by the handlers.
volatile int g_speakerFd = -1;
volatile SpeakerLine g_speakerLine = SpeakerLine::None;
volatile std::sig_atomic_t g_soundingHz = 0;
volatile int g_terminalFd = -1;
volatile int g_screenFd = -1;
const char* volatile g_screenLeave = nullptr;
termios g_savedTerminal{};
termios g_keyModeTerminal{};
char g_temporaryPath[PATH_MAX] = "";

struct sigaction g_previous[NSIG] {};
bool g_handled[NSIG]{};
bool g_installed = false;

// Calls `use` with every signal the program handles and the handler it gets.
template <typename Use>
void ForEachHandledSignal(bool interruptIsBreak, Use use);

sigset_t HandledSignals() {
  sigset_t set;
  sigemptyset(&set);
  ForEachHandledSignal(false, [&](int sig, void (*)(int)) { sigaddset(&set, sig); });
  return set;
}

// Runs a change to the handlers' data with the handled signals held back.
template <typename Change>
void WithSignalsBlocked(Change change) {
  sigset_t block = HandledSignals();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &block, &old);
  change();
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void RemoveTemporary() {
  if (g_temporaryPath[0] != '\0') unlink(g_temporaryPath);
}

void SilenceSpeaker() {
  if (g_speakerFd >= 0) SendSpeakerTone(g_speakerFd, g_speakerLine, 0);
}

// Only the foreground job may touch the terminal: from the background, the attempt would stop the program.
bool TerminalIsOurs() { return g_terminalFd >= 0 && tcgetpgrp(g_terminalFd) == getpgrp(); }

void RestoreTerminal() {
  if (g_screenFd >= 0 && tcgetpgrp(g_screenFd) == getpgrp()) {
    ssize_t ignored = write(g_screenFd, g_screenLeave, strlen(g_screenLeave));
    (void)ignored;
  }
  if (!TerminalIsOurs()) return;
  tcflush(g_terminalFd, TCIFLUSH);
  tcsetattr(g_terminalFd, TCSANOW, &g_savedTerminal);
}

void ResumeKeyModeAndTone() {
  g_continued = 1;
  if (TerminalIsOurs()) tcsetattr(g_terminalFd, TCSANOW, &g_keyModeTerminal);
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
  if (StopRequested()) {
    // The player did not get to its clean-up after the first one: do the essential part here.
    RestoreTerminal();
    RemoveTemporary();
    RaiseWithDefaultAction(sig);
    _exit(128 + sig);
  }
  RequestStop(sig);
  errno = savedErrno;
}

void OnFault(int sig, siginfo_t* info, void*) {
  SilenceSpeaker();
  RestoreTerminal();
  RemoveTemporary();
  // The action found at the start (the default, or a sanitizer's report) ends the program: a real
  // fault meets it when the faulting instruction runs again, anything else is raised once more.
  sigaction(sig, &g_previous[sig], nullptr);
  bool runsAgain = sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE;
  if (runsAgain && info->si_code > 0) return;
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(sig);
}

void OnInterruptAsBreak(int) {
  // The first press acts after the sounding note; a second one while it waits, at once.
  if (g_breakRequested == kBreakNone) {
    g_breakRequested = kBreakWaiting;
    return;
  }
  int savedErrno = errno;
  SilenceSpeaker();
  if (!StopRequested()) {
    RequestBreakAtOnce();
    errno = savedErrno;
    return;
  }
  // The player has not got to its clean-up (a write that does not return): the essential part here.
  RestoreTerminal();
  _exit(kExitBreak);
}

void OnStop(int) {
  int savedErrno = errno;
  SilenceSpeaker();
  RestoreTerminal();
  RaiseWithDefaultAction(SIGTSTP);
  // Here again after SIGCONT.
  struct sigaction again {};
  again.sa_handler = OnStop;
  sigemptyset(&again.sa_mask);
  AddEndingSignals(again.sa_mask);
  sigaction(SIGTSTP, &again, nullptr);
  ResumeKeyModeAndTone();
  errno = savedErrno;
}

void OnContinue(int) {
  int savedErrno = errno;
  ResumeKeyModeAndTone();
  errno = savedErrno;
}

template <typename Use>
void ForEachHandledSignal(bool interruptIsBreak, Use use) {
  for (int sig : kEndingSignals) use(sig, sig == SIGINT && interruptIsBreak ? OnInterruptAsBreak : OnTerminatingSignal);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) use(sig, OnTerminatingSignal);
  use(SIGTSTP, OnStop);
  use(SIGCONT, OnContinue);
  use(SIGPIPE, SIG_IGN);
}

}  // namespace

bool RefuseSetId() {
  if (getuid() == geteuid() && getgid() == getegid()) return false;
  std::fputs("spieluhr: refusing to run set-user-ID or set-group-ID; it opens only what its user may open\n", stderr);
  return true;
}

void InstallSignalHandlers(bool interruptIsBreak) {
  if (g_installed) return;
  g_installed = true;
  ClearStopRequest();
  g_breakRequested = kBreakNone;
  g_continued = 0;
  sigset_t ending;
  sigemptyset(&ending);
  AddEndingSignals(ending);
  SetStopSignals(ending);
  ForEachHandledSignal(interruptIsBreak, [](int sig, void (*handler)(int)) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocked wait or read returns EINTR and the player notices the signal.
    AddEndingSignals(action.sa_mask);
    action.sa_handler = handler;
    sigaction(sig, &action, &g_previous[sig]);
    g_handled[sig] = true;
  });
  for (int sig : kFaultSignals) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    action.sa_sigaction = OnFault;
    sigaction(sig, &action, &g_previous[sig]);
    g_handled[sig] = true;
  }
}

void RemoveSignalHandlers() {
  if (!g_installed) return;
  g_installed = false;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (g_handled[sig]) sigaction(sig, &g_previous[sig], nullptr);
    g_handled[sig] = false;
  }
  sigset_t none;
  sigemptyset(&none);
  SetStopSignals(none);
}

void RegisterTemporaryFile(const std::string& path) {
  WithSignalsBlocked([&] {
    std::size_t size = std::min(path.size(), sizeof g_temporaryPath - 1);
    std::memcpy(g_temporaryPath, path.data(), size);
    g_temporaryPath[size] = '\0';
  });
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

void RegisterScreen(int fd, const char* leave) {
  WithSignalsBlocked([&] {
    g_screenFd = fd;
    g_screenLeave = leave;
  });
}

void DieOfSignal(int signal) {
  RemoveSignalHandlers();
  RaiseWithDefaultAction(signal);
  _exit(128 + signal);
}

}  // namespace spieluhr
