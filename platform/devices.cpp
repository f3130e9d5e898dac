#include "platform/devices.h"

#include <algorithm>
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
  silent.notice = "no sound device found: playing silently; 'spieluhr --devices' tells why and how to mend it";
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

std::vector<DeviceCheck> CheckDevices(const Machine& machine, const DeviceSettings& settings) {
  std::vector<DeviceCheck> checks;
  for (const DeviceDriver* driver : kDrivers) {
    for (DeviceCheck& check : driver->check(machine, settings)) checks.push_back(std::move(check));
  }
  return checks;
}

const DeviceCheck& AutoChoice(const std::vector<DeviceCheck>& checks) {
  for (const DeviceCheck& check : checks) {
    if (check.triedByAuto && check.opens) return check;
  }
  return checks.back();
}

bool AnyPlaysSound(const std::vector<DeviceCheck>& checks) {
  return std::any_of(checks.begin(), checks.end(), [](const DeviceCheck& check) { return check.playsSound; });
}

std::string FormatDeviceChecks(const std::vector<DeviceCheck>& checks) {
  std::size_t width = 0;
  for (const DeviceCheck& check : checks) width = std::max(width, check.name.size());
  std::string text;
  for (const DeviceCheck& check : checks) {
    text += check.name + std::string(width + 2 - check.name.size(), ' ');
    text += check.playsSound ? "yes: " : check.opens ? "silent: " : "no: ";
    text += check.state;
    if (!check.fix.empty()) text += "; to mend: " + check.fix;
    text += '\n';
  }
  const DeviceCheck& chosen = AutoChoice(checks);
  text += "auto" + std::string(width - 2, ' ') + "takes " + chosen.name;
  if (!AnyPlaysSound(checks)) {
    text += ": nothing here plays sound";
  } else if (!chosen.playsSound) {
    text += ", which is silent: choose one that plays with -d";
  }
  text += '\n';
  return text;
}

}  // namespace spieluhr
