#include "app/session.h"

#include "platform/signals.h"

namespace spieluhr {

Session::Session(const SessionSetup& setup) {
  // The handlers are in place before anything is opened that a signal must not leave behind.
  if (setup.handleSignals) {
    InstallSignalHandlers(setup.interruptIsBreak);
    handlesSignals_ = true;
  }
  if (setup.ignoreFileSizeLimit) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previousFileSizeAction_);
    ignoresFileSizeLimit_ = true;
  }
}

Session::~Session() { GiveBack(); }

void Session::GiveBack() {
  if (ignoresFileSizeLimit_) sigaction(SIGXFSZ, &previousFileSizeAction_, nullptr);
  ignoresFileSizeLimit_ = false;
  if (handlesSignals_) RemoveSignalHandlers();
  handlesSignals_ = false;
}

int Session::End(const PlayerResult& result) {
  GiveBack();
  if (result.signal != 0) DieOfSignal(result.signal);
  return result.exitCode;
}

}  // namespace spieluhr
