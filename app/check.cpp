#include "app/check.h"

#include <unistd.h>

#include "platform/signals.h"
#include "platform/terminal_keyboard.h"

namespace spieluhr {

CheckReport CheckScore(PlayerState& s, int scoreFd) {
  // A score typed on the terminal is read as in play, and a signal gives the terminal back.
  bool typed = isatty(scoreFd) != 0;
  if (typed) InstallSignalHandlers(false);
  CheckReport report;
  {
    ScoreTerminal typing(scoreFd);
    report = RunCheck(s, scoreFd);
  }
  if (typed) RemoveSignalHandlers();
  return report;
}

}  // namespace spieluhr
