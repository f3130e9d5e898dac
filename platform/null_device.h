#pragma once
// The silent device: no sound, but every wait takes its real time.

#include "platform/deadline_clock.h"
#include "score/platform.h"

namespace spieluhr {

class NullDevice final : public ToneDevice {
 public:
  void StartTone(uint16_t) override {}
  void StopTone() override {}
  void WaitMs(uint16_t ms) override { clock_.WaitMs(ms); }
  bool ZeroLengthTonesMatter() const override { return false; }

 private:
  DeadlineClock clock_;
};

}  // namespace spieluhr
