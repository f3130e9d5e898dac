#include "platform/devices.h"

#include <array>

namespace spieluhr {

namespace {

constexpr std::array<const DeviceDriver*, 3> kDrivers = {&kSpeakerDriver, &kAlsaDriver, &kNullDriver};

OpenedDevice Auto(const DeviceSettings& settings) {
  for (const DeviceDriver* driver : kDrivers) {
    if (driver->probe == nullptr) continue;
    OpenedDevice opened = driver->probe(settings);
    if (opened.device) return opened;
  }
  OpenedDevice silent = kNullDriver.open({}, settings);
  silent.notice =
      "no sound device found (no writable PC speaker, no ALSA default PCM): playing silently; "
      "choose one with -d speaker[:PATH] or -d alsa[:PCM]";
  return silent;
}

}  // namespace

std::span<const DeviceDriver* const> DeviceDrivers() { return kDrivers; }

OpenedDevice OpenToneDevice(const std::string& choice, const DeviceSettings& settings) {
  if (choice == "auto") return Auto(settings);
  for (const DeviceDriver* driver : kDrivers) {
    std::string name = driver->name;
    if (choice == name) return driver->open(driver->defaultArgument, settings);
    bool withArgument = driver->takesArgument && choice.size() > name.size() + 1 &&
                        choice.compare(0, name.size(), name) == 0 && choice[name.size()] == ':';
    if (withArgument) return driver->open(choice.substr(name.size() + 1), settings);
  }
  OpenedDevice unknown;
  unknown.error = "unknown device '" + choice + "': use auto, none, speaker[:PATH] or alsa[:PCM]";
  return unknown;
}

}  // namespace spieluhr
