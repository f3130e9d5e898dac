#include "platform/speaker_device.h"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/devices.h"
#include "synth/synth_device.h"

namespace spieluhr {

SpeakerDevice::SpeakerDevice(int fd, SpeakerLine line, bool owned) : fd_(fd), line_(line), owned_(owned) {
  RegisterSpeaker(fd_, line_);
}

SpeakerDevice::~SpeakerDevice() {
  StopTone();
  RegisterSpeaker(-1, SpeakerLine::None);
  if (owned_) close(fd_);
}

void SpeakerDevice::Send(uint16_t hz) {
  if (failed_) return;
  if (SendSpeakerTone(fd_, line_, hz)) return;
  // Play goes on in silence, keeping its time; the reason is told once.
  failed_ = true;
  std::fprintf(stderr, "spieluhr: speaker: %s failed: %s; playing on silently\n",
               line_ == SpeakerLine::InputEvent ? "writing a tone event" : "the console tone ioctl",
               std::strerror(errno));
}

void SpeakerDevice::StartTone(uint16_t hz) {
  if (hz <= kHighestInaudibleHz) return;
  NoteSoundingTone(hz);
  Send(hz);
}

void SpeakerDevice::StopTone() {
  NoteSoundingTone(0);
  Send(0);
}

int OpenSpeakerEventDevice(const std::string& path, std::string& why) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    int error = errno;
    why = "cannot open " + path + " for writing: " + std::strerror(error);
    if (error == EACCES || error == EPERM)
      why += " (the user needs write access to the input device, e.g. the udev rule that gives it to the audio group)";
    return -1;
  }
  struct stat st {};
  unsigned long soundBits = 0;
  unsigned long capabilities = 0;
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
    why = path + " is not a character device";
  } else if (ioctl(fd, EVIOCGSND(sizeof soundBits), &soundBits) < 0 ||
             ioctl(fd, EVIOCGBIT(EV_SND, sizeof capabilities), &capabilities) < 0) {
    why = path + " is not an input device";
  } else if ((capabilities & (1UL << SND_TONE)) == 0) {
    why = path + " is an input device that cannot sound a tone";
  } else {
    return fd;
  }
  close(fd);
  return -1;
}

int OpenConsoleSpeaker(std::string& why) {
  int fd = open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    why = std::string("no controlling terminal for the console tone: ") + std::strerror(errno);
    return -1;
  }
  if (ioctl(fd, KIOCSOUND, 0UL) == 0) return fd;
  int error = errno;
  why = error == ENOTTY || error == EINVAL
            ? std::string("the controlling terminal is not a virtual console, so it has no tone ioctl")
            : std::string("the console tone ioctl is refused: ") + std::strerror(error);
  close(fd);
  return -1;
}

namespace {

OpenedDevice OpenEventSpeaker(const std::string& path, std::string& why) {
  OpenedDevice opened;
  int fd = OpenSpeakerEventDevice(path, why);
  if (fd >= 0) opened.device = std::make_unique<SpeakerDevice>(fd, SpeakerLine::InputEvent, true);
  return opened;
}

// The pcspkr input device at `path`, else the console's tone.
OpenedDevice OpenSpeaker(const std::string& path, const DeviceSettings&) {
  std::string eventWhy;
  OpenedDevice opened = OpenEventSpeaker(path, eventWhy);
  if (opened.device) return opened;
  std::string consoleWhy;
  int fd = OpenConsoleSpeaker(consoleWhy);
  if (fd >= 0) {
    opened.device = std::make_unique<SpeakerDevice>(fd, SpeakerLine::ConsoleIoctl, true);
    return opened;
  }
  opened.error = "speaker: " + eventWhy + "; and " + consoleWhy;
  return opened;
}

// Auto takes the speaker only through its input device.
OpenedDevice ProbeSpeaker(const DeviceSettings&) {
  std::string why;
  return OpenEventSpeaker(kSpeakerEventPath, why);
}

}  // namespace

const DeviceDriver kSpeakerDriver{"speaker", true, kSpeakerEventPath, OpenSpeaker, ProbeSpeaker};

}  // namespace spieluhr
