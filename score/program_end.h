#pragma once
// Every end of the program other than the orderly one travels as a ProgramEnd,
// thrown where it happens and turned into flushing, silence and an exit code
// by RunPlayer, so that all of them can be tested in-process.

#include <signal.h>

#include <cstdint>

namespace spieluhr {

/// Where a run-time error was met; shown as "SSSS:OOOO" in the report.
struct ErrorPlace {
  uint16_t segment = 0;
  uint16_t offset = 0;
};

inline constexpr ErrorPlace kPlaceReadScore{0x0001, 0x0010};   ///< refilling the score buffer
inline constexpr ErrorPlace kPlaceWriteEcho{0x0002, 0x0020};   ///< writing the echo during play
inline constexpr ErrorPlace kPlaceFinalWrite{0x0002, 0x0030};  ///< writing out the echo at the end

/// Error number for a write to a file that stored fewer bytes than asked.
inline constexpr int kShortWriteError = 101;

struct ProgramEnd {
  enum class Kind {
    Immediate,     ///< key-signature command without a note letter: exit 0 at once
    Break,         ///< the break key: exit 255
    RuntimeError,  ///< failed read or write: report, exit with the error number
    Signal,        ///< a terminating signal arrived: clean up, then die of it
  };
  Kind kind;
  int number = 0;  ///< error number, or signal number
  ErrorPlace place{};
};

/// Set by the signal handlers (which also silence the speaker and restore the terminal); checked where a wait or read is interrupted.
extern volatile int g_pendingSignal;

/// g_pendingSignal after the break key's second press: the tune breaks off at once, as after the note.
inline constexpr int kBreakAtOnce = -1;

/// Signals that end the program by default and come from outside, the real-time ones besides:
/// the player notices them at its next wait or read and cleans up in order.
inline constexpr int kEndingSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,  SIGALRM,
                                         SIGPROF, SIGVTALRM, SIGXCPU, SIGPOLL, SIGPWR,  SIGSTKFLT};

/// Adds the ending signals to `set`: held back between a look at g_pendingSignal and a wait, and
/// let in by the wait, so that none comes unseen in between.
void AddEndingSignals(sigset_t& set);

/// Throws the end g_pendingSignal asks for: ProgramEnd::Signal, or ProgramEnd::Break for kBreakAtOnce.
[[noreturn]] void ThrowPendingSignal();

/// Throws ProgramEnd::Signal when a terminating signal has arrived, ProgramEnd::Break for kBreakAtOnce.
/// Inline, since the loop asks at every item and the answer is almost always no.
inline void ThrowIfSignalled() {
  if (g_pendingSignal != 0) ThrowPendingSignal();
}

}  // namespace spieluhr
