#pragma once
// The ways to play, one driver each in its own file, in a table that `auto`
// walks in order: -d auto, none, speaker[:PATH], pipewire (when built with it), alsa[:PCM].

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device_check.h"
#include "platform/machine.h"
#include "score/defaults.h"
#include "score/platform.h"

namespace spieluhr {

/// What every driver is opened with.
struct DeviceSettings {
  uint32_t sampleRate = kDefaultSampleRate;  ///< for drivers that play samples
  int volumePercent = kDefaultVolumePercent;
};

/// The device that was opened, or why none could be.
struct OpenedDevice {
  std::unique_ptr<ToneDevice> device;  ///< null when `error` says why
  std::string error;                   ///< one line naming the device and the reason
  std::string notice;                  ///< one line for stderr when auto found no sound device
};

/// One way to play.
struct DeviceDriver {
  const char* name;             ///< as -d names it
  const char* argument;         ///< what -d NAME:ARGUMENT calls its argument (PATH, PCM); null for none
  const char* defaultArgument;  ///< when -d gives no ":ARGUMENT"
  /// Opens the device that `argument` names.
  OpenedDevice (*open)(const std::string& argument, const DeviceSettings& settings);
  /// What `auto` tries, quietly; null for a driver auto passes over.
  OpenedDevice (*probe)(const DeviceSettings& settings);
  /// What --devices tells of each of its ways to play on `machine`, in the order auto tries them.
  std::vector<DeviceCheck> (*check)(const Machine& machine, const DeviceSettings& settings);
};

extern const DeviceDriver kSpeakerDriver;
extern const DeviceDriver kAlsaDriver;
#ifdef SPIELUHR_WITH_PIPEWIRE
extern const DeviceDriver kPipeWireDriver;
#endif
extern const DeviceDriver kNullDriver;

/// Whether -d accepts `choice`: "auto", a driver's name, or "name:ARGUMENT" for a driver that takes one.
bool IsDeviceChoice(std::string_view choice);

/// What -d accepts, for a message: "auto, none, speaker[:PATH]" and `beforeLast` before the last choice.
std::string DeviceChoices(std::string_view beforeLast);

/// What -d accepts, word by word for a completion: "auto", each driver's name, and "name:" for one that takes
/// an argument.
std::vector<std::string> DeviceChoiceWords();

/// Opens the device `choice` names: a driver's name, "name:ARGUMENT", or "auto".
OpenedDevice OpenToneDevice(const std::string& choice, const DeviceSettings& settings);

/// Every way to play as found on `machine`, driver by driver.
std::vector<DeviceCheck> CheckDevices(const Machine& machine, const DeviceSettings& settings);

/// The check auto would take: the first it tries that opens (the silent device comes last).
const DeviceCheck& AutoChoice(const std::vector<DeviceCheck>& checks);

/// Whether any of the checks plays sound.
bool AnyPlaysSound(const std::vector<DeviceCheck>& checks);

/// The --devices report: one line per way to play, then the one auto takes.
std::string FormatDeviceChecks(const std::vector<DeviceCheck>& checks);

}  // namespace spieluhr
