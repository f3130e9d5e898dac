#include "platform/devices.h"

#include "platform/alsa_device.h"
#include "platform/null_device.h"
#include "platform/speaker_device.h"

namespace spieluhr {

namespace {

constexpr const char* kDefaultPcm = "default";

// "name" or "name:argument": the argument, or `fallback` when there is none.
bool Matches(const std::string& choice, const std::string& name, std::string& argument, const char* fallback) {
  if (choice == name) {
    argument = fallback;
    return true;
  }
  if (choice.size() > name.size() + 1 && choice.compare(0, name.size(), name) == 0 && choice[name.size()] == ':') {
    argument = choice.substr(name.size() + 1);
    return true;
  }
  return false;
}

OpenedDevice Speaker(const std::string& path) {
  OpenedDevice opened;
  std::string eventWhy;
  int fd = OpenSpeakerEventDevice(path, eventWhy);
  if (fd >= 0) {
    opened.device = std::make_unique<SpeakerDevice>(fd, SpeakerLine::InputEvent, true);
    opened.description = "speaker " + path;
    return opened;
  }
  std::string consoleWhy;
  fd = OpenConsoleSpeaker(consoleWhy);
  if (fd >= 0) {
    opened.device = std::make_unique<SpeakerDevice>(fd, SpeakerLine::ConsoleIoctl, true);
    opened.description = "console speaker";
    return opened;
  }
  opened.error = "speaker: " + eventWhy + "; and " + consoleWhy;
  return opened;
}

OpenedDevice Alsa(const std::string& pcm, uint32_t rate, int volume) {
  OpenedDevice opened;
  std::string why;
  opened.device = OpenAlsaDevice(pcm, rate, volume, why);
  if (opened.device) {
    opened.description = "alsa " + pcm;
  } else {
    opened.error = "alsa: " + why;
  }
  return opened;
}

OpenedDevice None() {
  OpenedDevice opened;
  opened.device = std::make_unique<NullDevice>();
  opened.description = "none";
  return opened;
}

}  // namespace

OpenedDevice OpenToneDevice(const std::string& choice, uint32_t sampleRate, int volumePercent) {
  std::string argument;
  if (choice == "none") return None();
  if (Matches(choice, "speaker", argument, kSpeakerEventPath)) return Speaker(argument);
  if (Matches(choice, "alsa", argument, kDefaultPcm)) return Alsa(argument, sampleRate, volumePercent);
  if (choice == "auto") {
    std::string why;
    int fd = OpenSpeakerEventDevice(kSpeakerEventPath, why);
    if (fd >= 0) {
      OpenedDevice opened;
      opened.device = std::make_unique<SpeakerDevice>(fd, SpeakerLine::InputEvent, true);
      opened.description = std::string("speaker ") + kSpeakerEventPath;
      return opened;
    }
    OpenedDevice card = Alsa(kDefaultPcm, sampleRate, volumePercent);
    if (card.device) return card;
    OpenedDevice silent = None();
    silent.notice =
        "no sound device found (no writable PC speaker, no ALSA default PCM): playing silently; "
        "choose one with -d speaker[:PATH] or -d alsa[:PCM]";
    return silent;
  }
  OpenedDevice unknown;
  unknown.error = "unknown device '" + choice + "': use auto, none, speaker[:PATH] or alsa[:PCM]";
  return unknown;
}

}  // namespace spieluhr
