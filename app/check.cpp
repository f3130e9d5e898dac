#include "app/check.h"

#include <unistd.h>

#include "app/session.h"
#include "platform/terminal_keyboard.h"

namespace spieluhr {

CheckReport CheckScore(PlayerState& s, int scoreFd, int16_t transpose) {
  // A score typed on the terminal is read as in play, and a signal gives the terminal back.
  Session session({.handleSignals = isatty(scoreFd) != 0});
  CheckReport report;
  {
    ScoreTerminal typing(scoreFd);
    report = RunCheck(s, scoreFd, transpose);
  }
  session.End(PlayerResult{0, report.signal});
  return report;
}

}  // namespace spieluhr
