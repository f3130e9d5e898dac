#pragma once
// Choosing and opening the tone device named on the command line:
// auto, none, speaker[:PATH], alsa[:PCM].

#include <cstdint>
#include <memory>
#include <string>

#include "score/platform.h"

namespace spieluhr {

/// The device that was opened, or why none could be.
struct OpenedDevice {
  std::unique_ptr<ToneDevice> device;  ///< null when `error` says why
  std::string description;             ///< what plays: "none", "speaker /dev/...", "console speaker", "alsa default"
  std::string error;                   ///< one line naming the device and the reason
  std::string notice;                  ///< one line for stderr when auto found no sound device
};

/// Opens the device `choice` names; mono samples at `sampleRate` and `volumePercent` for the sound card.
OpenedDevice OpenToneDevice(const std::string& choice, uint32_t sampleRate, int volumePercent);

}  // namespace spieluhr
