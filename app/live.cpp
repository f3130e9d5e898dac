#include "app/live.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "app/session.h"
#include "platform/devices.h"
#include "platform/terminal_keyboard.h"
#include "score/exit_status.h"

namespace spieluhr {

namespace {

// The keys for this run: SIGINT alone when the score is typed on the terminal, the terminal's keys
// when there is one (`keyTerminal`), or none.
std::unique_ptr<Keyboard> OpenKeyboard(bool scoreTyped, int keyTerminal) {
  if (scoreTyped) return std::make_unique<InterruptBreakKeyboard>();
  if (keyTerminal < 0) return std::make_unique<NoKeyboard>();
  return std::make_unique<TerminalKeyboard>(keyTerminal);
}

}  // namespace

void RequestFineWakeups() { prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL); }

int PlayLive(PlayerState& s, int scoreFd, int echoFd, const Options& options) {
  bool scoreTyped = isatty(scoreFd) != 0;
  int keyTerminal = scoreTyped ? -1 : OpenKeyTerminal();
  // With the keys on a terminal, SIGINT is its Ctrl-C: the break key. Without one it ends the program.
  Session session({.interruptIsBreak = scoreTyped || keyTerminal >= 0});
  RequestFineWakeups();
  PlayerResult result;
  {
    OpenedDevice opened = OpenToneDevice(options.device, DeviceSettings{options.sampleRate, options.volumePercent});
    if (!opened.device) {
      std::fprintf(stderr, "spieluhr: %s\n", opened.error.c_str());
      if (keyTerminal >= 0) close(keyTerminal);
      return session.End(PlayerResult{kExitDeviceError, 0});
    }
    if (!opened.notice.empty())
      std::fprintf(stderr, "spieluhr: %s\n", opened.notice.c_str());
    ScoreTerminal typing(scoreFd);
    std::unique_ptr<Keyboard> keys = OpenKeyboard(scoreTyped, keyTerminal);
    result = RunPlayer(s, scoreFd, echoFd, Platform{opened.device.get(), keys.get()}, PlayerConfig{.quietEcho = options.quiet, .passes = options.passes});
    // Leaving this block silences the device and gives the terminal back.
  }
  return session.End(result);
}

}  // namespace spieluhr
