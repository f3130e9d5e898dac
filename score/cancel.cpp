/*
 * Keeps the process-wide stop request and turns it into the ProgramEnd that unwinds the run. One
 * integer holds either kind of request, so a later one replaces an earlier one.
 */
#include "score/cancel.h"

#include "score/exit_status.h"
#include "score/program_end.h"

namespace spieluhr {

namespace stop_request {
volatile sig_atomic_t g_value = 0;
}  // namespace stop_request

namespace {

sigset_t EmptySet() {
  sigset_t set;
  sigemptyset(&set);
  return set;
}

sigset_t g_stopSignals = EmptySet();

}  // namespace

int StopSignal() {
  int request = stop_request::g_value;
  return request == stop_request::kBreakAtOnce ? 0 : request;
}

void RequestStop(int signal) { stop_request::g_value = signal; }

void RequestBreakAtOnce() { stop_request::g_value = stop_request::kBreakAtOnce; }

void ClearStopRequest() { stop_request::g_value = 0; }

void ThrowStopRequest() {
  // Read once, so that a handler running in between cannot change the value between test and
  // throw. Callers check for a request first: a 0 here would be thrown as signal 0.
  int request = stop_request::g_value;
  if (request == stop_request::kBreakAtOnce) throw ProgramEnd{ProgramEnd::Kind::Break, kExitBreak, {}};
  throw ProgramEnd{ProgramEnd::Kind::Signal, request, {}};
}

const sigset_t& StopSignals() { return g_stopSignals; }

void SetStopSignals(const sigset_t& signals) { g_stopSignals = signals; }

}  // namespace spieluhr
