#include "platform/deadline_clock.h"

#include <cerrno>

#include "score/program_end.h"

namespace spieluhr {

int64_t MonotonicNowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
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
  timespec until{static_cast<time_t>(deadlineNs_ / 1'000'000'000),
                 static_cast<long>(deadlineNs_ % 1'000'000'000)};
  int rc;
  while ((rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr)) == EINTR)
    ThrowIfSignalled();
}

}  // namespace spieluhr
