#pragma once
// What a run of the score sets up about the process, and gives back however the run ends: the signal
// handlers, SIGXFSZ for a rendering, and the end of the program by the signal that stopped the run.

#include <signal.h>

#include "player/player.h"

namespace spieluhr {

/// How a run wants the process set up.
struct SessionSetup {
  bool handleSignals = true;         ///< false: every signal keeps the action it has (--check of a file)
  bool interruptIsBreak = false;     ///< SIGINT is the break key: the keys come from a terminal
  bool ignoreFileSizeLimit = false;  ///< a write past the file size limit fails with EFBIG, told like a full disk
};

/// The process set up for one run while it lives; given back when it goes, or by End.
class Session {
 public:
  explicit Session(const SessionSetup& setup);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  /// Gives the process back; a run stopped by a signal then ends the program by it, else its exit status returns.
  int End(const PlayerResult& result);

 private:
  void GiveBack();

  bool handlesSignals_ = false;
  bool ignoresFileSizeLimit_ = false;
  struct sigaction previousFileSizeAction_ {};
};

}  // namespace spieluhr
