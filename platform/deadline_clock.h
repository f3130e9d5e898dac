#pragma once
// Real-time waits on CLOCK_MONOTONIC with absolute deadlines, so that the time
// spent reading between notes does not add up over a tune.

#include <cstdint>
#include <ctime>

namespace spieluhr {

/// A lag behind the schedule up to this is made up; a longer one restarts the schedule from now.
inline constexpr int64_t kMaxAbsorbedLagNs = 20'000'000;

/// Nanoseconds on CLOCK_MONOTONIC.
int64_t MonotonicNowNs();

/// Sleeps until `deadlineNs` (MonotonicNowNs time); a terminating signal, before or during the sleep, throws.
void SleepUntilNs(int64_t deadlineNs);

class DeadlineClock {
 public:
  /// Blocks until `ms` after the end of the previous wait (or after now, when that is long past).
  void WaitMs(uint16_t ms);
  /// The deadline the last wait slept to, in MonotonicNowNs time; 0 before the first wait.
  int64_t LastDeadlineNs() const { return deadlineNs_; }

 private:
  int64_t deadlineNs_ = 0;
  bool started_ = false;
};

}  // namespace spieluhr
