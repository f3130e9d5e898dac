#include "app/live.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "platform/devices.h"
#include "platform/signals.h"
#include "platform/terminal_keyboard.h"

namespace spieluhr {

namespace {

// The keys for this run: the controlling terminal's, SIGINT alone when the score is typed on it, or none.
std::unique_ptr<Keyboard> OpenKeyboard(int scoreFd) {
  if (isatty(scoreFd)) return std::make_unique<InterruptBreakKeyboard>(scoreFd);
  termios saved{};
  int fd = OpenKeyTerminal(saved);
  if (fd < 0) return std::make_unique<NoKeyboard>();
  return std::make_unique<TerminalKeyboard>(fd, saved);
}

}  // namespace

void RequestFineWakeups() { prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL); }

PlayerResult PlayLive(PlayerState& s, int scoreFd, int echoFd, const Options& options) {
  InstallSignalHandlers(isatty(scoreFd) != 0);
  RequestFineWakeups();
  PlayerResult result;
  {
    OpenedDevice opened = OpenToneDevice(options.device, DeviceSettings{options.sampleRate, options.volumePercent});
    if (!opened.device) {
      std::fprintf(stderr, "spieluhr: %s\n", opened.error.c_str());
      RemoveSignalHandlers();
      return PlayerResult{kExitDeviceError, 0};
    }
    if (!opened.notice.empty())
      std::fprintf(stderr, "spieluhr: %s\n", opened.notice.c_str());
    std::unique_ptr<Keyboard> keys = OpenKeyboard(scoreFd);
    result = RunPlayer(s, scoreFd, echoFd, Platform{opened.device.get(), keys.get()}, PlayerConfig{.quietEcho = options.quiet, .passes = options.passes});
    // Leaving this block silences the device and gives the terminal back.
  }
  if (result.signal != 0) DieOfSignal(result.signal);
  RemoveSignalHandlers();
  return result;
}

}  // namespace spieluhr
