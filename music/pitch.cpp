/*
 * Finds the pitch a whole-number timer divisor gives: 1000 Hz becomes about 1000.15.
 */
#include "music/pitch.h"

namespace spieluhr {

double PcTimerHz(uint16_t hz) {
  if (hz == 0) return 0;
  return static_cast<double>(kPcTimerHz) / static_cast<double>(kPcTimerHz / hz);
}

}  // namespace spieluhr
