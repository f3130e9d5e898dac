#include "app/live.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "app/follow.h"
#include "app/play_config.h"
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

// The length of one pass of the score, played on a clock that does not wait; 0 when the score cannot be
// read twice (a pipe). The score is left where it was.
uint64_t PassLength(int scoreFd, PlayerConfig config) {
  off_t at = lseek(scoreFd, 0, SEEK_CUR);
  if (at < 0) return 0;
  struct EndTime final : PlayListener {
    void Ended(const EndEvent& end) override { ms = end.atMs; }
    uint64_t ms = 0;
  } end;
  config.quietEcho = true;
  config.reportRuntimeError = false;
  config.passes = 1;
  config.listeners = {&end};
  InstantDevice device;
  NoKeyboard keys;
  auto state = std::make_unique<PlayerState>();
  RunPlayer(*state, scoreFd, STDOUT_FILENO, Platform{&device, &keys}, config);
  return lseek(scoreFd, at, SEEK_SET) == at ? end.ms : 0;
}

// What --follow shows: the view on a terminal, else the lines instead of the echo.
class Following {
 public:
  Following(const Options& options, int scoreFd, int echoFd, bool scoreTyped, bool keys, ToneDevice& device,
            PlayerConfig& config) {
    if (!options.follow) return;
    if (isatty(echoFd) == 0 || scoreTyped) {
      config.quietEcho = true;
      lines_ = std::make_unique<FollowLines>(echoFd, &device);
      config.listeners.push_back(lines_.get());
      return;
    }
    echo_ = memfd_create("spieluhr-echo", MFD_CLOEXEC);
    if (echo_ < 0) return;
    FollowRun run{PassLength(scoreFd, config), options.passes, keys};
    view_ = std::make_unique<FollowView>(echoFd, echo_, device, run);
    config.listeners.push_back(view_.get());
    config.echoAsOnTerminal = true;
  }
  ~Following() {
    view_.reset();
    if (echo_ >= 0) close(echo_);
  }
  Following(const Following&) = delete;
  Following& operator=(const Following&) = delete;

  /// Where the player's echo goes.
  int EchoFd(int echoFd) const { return view_ ? echo_ : echoFd; }

 private:
  int echo_ = -1;
  std::unique_ptr<FollowLines> lines_;
  std::unique_ptr<FollowView> view_;
};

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
    if (!opened.notice.empty()) std::fprintf(stderr, "spieluhr: %s\n", opened.notice.c_str());
    ScoreTerminal typing(scoreFd);
    std::unique_ptr<Keyboard> keys = OpenKeyboard(scoreTyped, keyTerminal);
    PlayerConfig config = PlayerConfigFor(options);
    Following following(options, scoreFd, echoFd, scoreTyped, keyTerminal >= 0, *opened.device, config);
    result = RunPlayer(s, scoreFd, following.EchoFd(echoFd), Platform{opened.device.get(), keys.get()}, config);
    // Leaving this block silences the device and gives the terminal back.
  }
  return session.End(result);
}

}  // namespace spieluhr
