#pragma once
// The one question every wait, read and item of the player asks: was the program asked to stop?
// The signal handlers ask (platform/signals.cpp); everything else only looks, and throws the
// ProgramEnd the request stands for so that the run unwinds in order.

#include <signal.h>

namespace spieluhr {

namespace stop_request {
/// 0, a terminating signal's number, or kBreakAtOnce; written only through the functions below.
extern volatile sig_atomic_t g_value;
/// The value after the break key's second press: the tune breaks off at once, as after the note.
inline constexpr int kBreakAtOnce = -1;
}  // namespace stop_request

/// Whether a stop was asked for. Inline and one load: the player asks at every item.
inline bool StopRequested() { return stop_request::g_value != 0; }

/// The terminating signal a stop was asked for by; 0 for none, or for a break at once.
int StopSignal();

/// Asks for the program to end by `signal` once the run is cleaned up. Async-signal-safe.
void RequestStop(int signal);
/// Asks for the tune to break off at once, as the break key does. Async-signal-safe.
void RequestBreakAtOnce();
/// Forgets any request: a new run starts unasked.
void ClearStopRequest();

/// Throws the end the request stands for: ProgramEnd::Signal, or ProgramEnd::Break for a break at once.
[[noreturn]] void ThrowStopRequest();
/// ThrowStopRequest when a stop was asked for.
inline void ThrowIfStopRequested() {
  if (StopRequested()) ThrowStopRequest();
}

/// The signals that may ask for a stop: a wait holds them back between its look at StopRequested
/// and the system call that alone lets them in, so that none comes unseen in between. Empty until
/// the handlers name them.
const sigset_t& StopSignals();
/// Names the signals whose handlers call RequestStop; set while none of them can arrive.
void SetStopSignals(const sigset_t& signals);

}  // namespace spieluhr
