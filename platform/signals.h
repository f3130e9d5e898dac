#pragma once
// Signals during play. The handlers do only async-signal-safe work: they note the
// signal for the player, silence the speaker through its saved descriptor and put
// the terminal back through its saved settings; the orderly clean-up happens when
// the interrupted wait throws. A second terminating signal ends the program at once.

#include <termios.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "platform/speaker_tone.h"

namespace spieluhr {

/// Set by SIGINT when it is the break key (the keys come from the terminal, where Ctrl-C sends it):
/// kBreakWaiting, then kBreakTaken once the terminal gave the key during a note and the player ends after it.
extern volatile std::sig_atomic_t g_breakRequested;
inline constexpr std::sig_atomic_t kBreakNone = 0;
inline constexpr std::sig_atomic_t kBreakWaiting = 1;
/// A second press then ends the program at once.
inline constexpr std::sig_atomic_t kBreakTaken = 2;
/// Set by SIGCONT: the job may have come to the foreground, or gone to the background.
extern volatile std::sig_atomic_t g_continued;

/// True, after telling why on stderr, when the program runs set-user-ID or set-group-ID.
bool RefuseSetId();

/// Installs the handlers of every signal that ends the program (SIGINT may be the break key instead),
/// of the faults, of SIGTSTP and SIGCONT; ignores SIGPIPE.
void InstallSignalHandlers(bool interruptIsBreak);
/// Puts back the actions the program found.
void RemoveSignalHandlers();

/// The speaker the handlers silence (and sound again after a stop); -1 for none.
void RegisterSpeaker(int fd, SpeakerLine line);
/// Records the tone now sounding (0 for none), so that SIGCONT can sound it again.
void NoteSoundingTone(uint16_t hz);

/// The terminal the handlers restore to `saved` and, after a stop, put back into `keyMode`; fd -1 for none.
/// They touch it only while the program is in the foreground.
void RegisterTerminal(int fd, const termios& saved, const termios& keyMode);

/// The terminal whose screen the handlers put back, writing `leave` to it, wherever they restore the terminal
/// (a fault, a second signal, a stop); fd -1 for none.
void RegisterScreen(int fd, const char* leave);

/// The file the handlers remove when the program dies at once (a fault, a second signal); empty for none.
void RegisterTemporaryFile(const std::string& path);

/// Ends the program by `signal` with its default action (after the clean-up is done).
[[noreturn]] void DieOfSignal(int signal);

}  // namespace spieluhr
