#pragma once
// The PC speaker: through the input device of the pcspkr driver (one EV_SND /
// SND_TONE event per change), or through the console's tone ioctl. Waits keep real
// time on absolute deadlines.

#include <string>

#include "platform/deadline_clock.h"
#include "platform/signals.h"
#include "score/platform.h"

namespace spieluhr {

/// Where the pcspkr driver's input device is found.
inline constexpr const char* kSpeakerEventPath = "/dev/input/by-path/platform-pcspkr-event-spkr";

class SpeakerDevice final : public ToneDevice {
 public:
  /// Drives the speaker on `fd` (an input device, or a console for the ioctl); closes it if `owned`.
  SpeakerDevice(int fd, SpeakerLine line, bool owned);
  ~SpeakerDevice() override;
  SpeakerDevice(const SpeakerDevice&) = delete;
  SpeakerDevice& operator=(const SpeakerDevice&) = delete;

  void StartTone(uint16_t hz) override;
  void StopTone() override;
  void WaitMs(uint16_t ms) override { clock_.WaitMs(ms); }
  void Finish() override { StopTone(); }

 private:
  void Send(uint16_t hz);

  int fd_;
  SpeakerLine line_;
  bool owned_;
  bool failed_ = false;
  DeadlineClock clock_;
};

/// Opens the pcspkr input device at `path` for writing and checks that it is one; -1 with `why` set otherwise.
int OpenSpeakerEventDevice(const std::string& path, std::string& why);
/// Opens the controlling terminal if it is a console that takes the tone ioctl; -1 with `why` set otherwise.
int OpenConsoleSpeaker(std::string& why);

}  // namespace spieluhr
