/*
 * Turns a -d choice into an opened device by way of a constant table of drivers, calling through
 * each entry's function pointers. The table's order matters: auto keeps the first probe that
 * yields a device, and the checks are gathered in the same order, so the report can tell from them
 * what auto would take. A null probe marks a driver auto passes over, a null argument one that
 * accepts no ":ARGUMENT". Parsing, help text and completion words read the same table and so stay
 * in step.
 */
#include "platform/devices.h"

#include <algorithm>
#include <array>

namespace spieluhr {

namespace {

// PipeWire before ALSA: where its server answers, its own stream plays more reliably than its ALSA plugin.
constexpr auto kDrivers = std::to_array<const DeviceDriver*>({&kSpeakerDriver,
#ifdef SPIELUHR_WITH_PIPEWIRE
                                                              &kPipeWireDriver,
#endif
                                                              &kAlsaDriver, &kNullDriver});

// A failed probe is dropped together with its error, so when all fail the caller gets the silent
// device and one notice. That device has no probe and is therefore opened by name after the loop.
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

// The driver `choice` names, with the argument it gives or the driver's default; null for none.
const DeviceDriver* DriverFor(std::string_view choice, std::string_view& argument) {
  for (const DeviceDriver* driver : kDrivers) {
    std::string_view name = driver->name;
    if (choice == name) {
      argument = driver->defaultArgument;
      return driver;
    }
    // The size test demands at least one character after the colon and keeps the index in range:
    // "alsa:" has 5 characters, not more than 4 + 1, and is refused.
    bool withArgument = driver->argument != nullptr && choice.size() > name.size() + 1 &&
                        choice.substr(0, name.size()) == name && choice[name.size()] == ':';
    if (withArgument) {
      // Only the first colon splits, so "alsa:plughw:0" gives "plughw:0". The view points into
      // `choice` and lives no longer than its characters.
      argument = choice.substr(name.size() + 1);
      return driver;
    }
  }
  return nullptr;
}

// The choices that never sound unless asked for (the silent device) go first, after auto.
std::vector<const DeviceDriver*> DriversAsListed() {
  std::vector<const DeviceDriver*> listed;
  // Two passes keep the table's order within each group.
  for (bool triedByAuto : {false, true}) {
    for (const DeviceDriver* driver : kDrivers) {
      if ((driver->probe != nullptr) == triedByAuto) listed.push_back(driver);
    }
  }
  return listed;
}

}  // namespace

bool IsDeviceChoice(std::string_view choice) {
  std::string_view argument;
  return choice == "auto" || DriverFor(choice, argument) != nullptr;
}

std::string DeviceChoices(std::string_view beforeLast) {
  std::vector<std::string> choices = {"auto"};
  for (const DeviceDriver* driver : DriversAsListed()) {
    std::string choice = driver->name;
    if (driver->argument != nullptr) choice += std::string("[:") + driver->argument + "]";
    choices.push_back(std::move(choice));
  }
  std::string text;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    // With " or " before the last, three choices a, b and c read "a, b or c".
    if (i > 0) text += i + 1 == choices.size() ? std::string(beforeLast) : std::string(", ");
    text += choices[i];
  }
  return text;
}

std::vector<std::string> DeviceChoiceWords() {
  std::vector<std::string> words = {"auto"};
  for (const DeviceDriver* driver : DriversAsListed()) {
    words.emplace_back(driver->name);
    if (driver->argument != nullptr) words.push_back(std::string(driver->name) + ":");
  }
  return words;
}

OpenedDevice OpenToneDevice(const std::string& choice, const DeviceSettings& settings) {
  if (choice == "auto") return Auto(settings);
  std::string_view argument;
  if (const DeviceDriver* driver = DriverFor(choice, argument)) return driver->open(std::string(argument), settings);
  OpenedDevice unknown;
  unknown.error = "unknown device '" + choice + "': use " + DeviceChoices(" or ");
  return unknown;
}

std::vector<DeviceCheck> CheckDevices(const Machine& machine, const DeviceSettings& settings) {
  std::vector<DeviceCheck> checks;
  for (const DeviceDriver* driver : kDrivers) {
    for (DeviceCheck& check : driver->check(machine, settings)) checks.push_back(std::move(check));
  }
  return checks;
}

// `checks` must not be empty, and the result refers into it. The fallback to the last check relies
// on the silent driver ending the table.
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
    // Pads to two columns past the longest name: with a width of 8, "none" gets 6 spaces and its
    // text starts at column 10.
    text += check.name + std::string(width + 2 - check.name.size(), ' ');
    text += check.playsSound ? "yes: " : check.opens ? "silent: " : "no: ";
    text += check.state;
    if (!check.fix.empty()) text += "; to mend: " + check.fix;
    text += '\n';
  }
  const DeviceCheck& chosen = AutoChoice(checks);
  // "auto" has 4 letters, so width - 2 spaces reach the same column. The subtraction is unsigned
  // and needs a width of at least 2, which "none" alone provides.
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
