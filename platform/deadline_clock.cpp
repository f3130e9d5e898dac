#include "platform/deadline_clock.h"

#include <poll.h>
#include <signal.h>

#include <cerrno>

#include "score/cancel.h"

namespace spieluhr {

int64_t MonotonicNowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void SleepUntilNs(int64_t deadlineNs) {
  sigset_t open;
  // Held back between the look at the flag and the sleep, a signal cannot slip in unseen:
  // ppoll lets it in only while it sleeps, and it cuts the sleep short.
  pthread_sigmask(SIG_BLOCK, &StopSignals(), &open);
  for (;;) {
    int64_t left = deadlineNs - MonotonicNowNs();
    if (StopRequested() || left <= 0) break;
    // The kernel lets a poll's timer fire up to 0.1% of its span late: aim that much short and
    // sleep the rest again, so that a long note ends within microseconds of its deadline.
    left -= left / 512;
    timespec span{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
    ppoll(nullptr, 0, &span, &open);
  }
  pthread_sigmask(SIG_SETMASK, &open, nullptr);
  ThrowIfStopRequested();
}

void DeadlineClock::WaitMs(uint16_t ms) {
  // Nothing to wait for and nothing to schedule: the next wait measures any lag itself.
  if (ms == 0) return;
  int64_t now = MonotonicNowNs();
  if (!started_ || now - deadlineNs_ > kMaxAbsorbedLagNs) deadlineNs_ = now;
  started_ = true;
  deadlineNs_ += static_cast<int64_t>(ms) * 1'000'000;
  // A deadline already reached needs no sleep: a run of zero-length notes costs no system calls.
  if (deadlineNs_ <= now) return;
  SleepUntilNs(deadlineNs_);
}

}  // namespace spieluhr
