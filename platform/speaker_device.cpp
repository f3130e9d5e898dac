/*
 * Turns tone requests into output on the PC speaker, opens the two kinds of descriptor that can
 * carry it, and works out why one cannot be used. An opener hands back a tested descriptor or -1
 * with a reason; the driver functions wrap a good one in a device that owns it. From then on tones
 * pass through Send, which gives up for good after one failure. The check tries the same openers
 * and searches /sys only when the input device does not open.
 */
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
#include <filesystem>

#include "music/pitch.h"
#include "platform/devices.h"

namespace spieluhr {

SpeakerDevice::SpeakerDevice(int fd, SpeakerLine line, bool owned) : fd_(fd), line_(line), owned_(owned) {
  // Signal handlers can silence the speaker through this registration, so it holds the same
  // descriptor and line that Send uses.
  RegisterSpeaker(fd_, line_);
}

SpeakerDevice::~SpeakerDevice() {
  // The order matters: silence needs the open descriptor, and the registration is cleared before
  // the close so that no handler writes to a number the system may have given to another file.
  StopTone();
  RegisterSpeaker(-1, SpeakerLine::None);
  if (owned_) close(fd_);
}

void SpeakerDevice::Send(uint16_t hz) {
  // After one failure even the 0 from StopTone is held back.
  if (failed_) return;
  if (SendSpeakerTone(fd_, line_, hz)) return;
  // Play goes on in silence, keeping its time; the reason is told once.
  failed_ = true;
  std::fprintf(stderr, "spieluhr: speaker: %s failed: %s; playing on silently\n",
               line_ == SpeakerLine::InputEvent ? "writing a tone event" : "the console tone ioctl",
               std::strerror(errno));
}

void SpeakerDevice::StartTone(uint16_t hz) {
  // Nothing is sent here, so a tone already sounding would go on; the player stops each note
  // before it starts the next.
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
    // Kept at once, since building the string may change errno.
    int error = errno;
    why = "cannot open " + path + " for writing: " + std::strerror(error);
    if (error == EACCES || error == EPERM)
      why += " (the user needs write access to the input device, e.g. the udev rule that gives it to the audio group)";
    return -1;
  }
  struct stat st {};
  unsigned long soundBits = 0;
  unsigned long capabilities = 0;
  // Each test narrows the one before: a regular file stops at the first, /dev/null at the ioctls,
  // an input device without tones at the capability bit. SND_TONE is 2, so the mask is 4; a device
  // with only SND_CLICK and SND_BELL reports 3, and 3 & 4 is 0.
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
  // A tone of 0 tests the ioctl without making a sound, and the descriptor is given out only when
  // the console accepts it.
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
  // The console is tried whatever `path` was given; the two reasons are joined only when both ways
  // fail.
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

constexpr const char* kRuleName = "90-spieluhr-pcspkr.rules";
constexpr const char* kApplyRules = "sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=input";

// The event node of the input device the pcspkr driver made ("event3"), or "" when it made none.
std::string FindSpeakerInput(const Machine& machine) {
  std::error_code error;
  // Given an error code, the iterator of a missing directory is an end iterator instead of an
  // exception, so the result is "".
  for (const auto& entry : std::filesystem::directory_iterator(machine.Path("/sys/class/input"), error)) {
    std::string node = entry.path().filename();
    if (node.rfind("event", 0) != 0) continue;
    if (machine.ReadLine("/sys/class/input/" + node + "/device/name") == "PC Speaker") return node;
  }
  return {};
}

// Judges by the mode bits, where one grant is enough. For a node of root with mode 0660 and a user
// with uid 1000, the first two tests fail and the group decides, as the bit for others is clear.
bool MayWrite(const Machine& machine, const struct stat& st) {
  if (machine.uid == 0) return true;
  if (st.st_uid == machine.uid && (st.st_mode & S_IWUSR) != 0) return true;
  if (machine.LoginHasGroup(st.st_gid) && (st.st_mode & S_IWGRP) != 0) return true;
  return (st.st_mode & S_IWOTH) != 0;
}

// Why the user may not write the speaker's node, and what gives it to them.
void ExplainNoAccess(const Machine& machine, const std::string& node, const struct stat& st, DeviceCheck& check) {
  // Group 0 is left out so that nobody is told to join root's group: a node root:audio 0660 is
  // handled here, while root:root 0660 goes on to the udev rule.
  if ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0) {
    std::string group = machine.GroupName(st.st_gid);
    // MayWrite has already found that this login lacks the group, so being listed in it means only
    // that the login does not have it yet.
    if (machine.ListedInGroup(st.st_gid)) {
      check.state = "you are in the group " + group + " that may write " + node + ", but this login is not yet";
      check.fix = "log in again (or, in this shell only: newgrp " + group + ")";
    } else {
      check.state = "only root and the group " + group + " may write " + node;
      check.fix = "sudo usermod -aG " + group + " " + machine.UserName() + ", then log in again";
    }
    return;
  }
  std::string installed = std::string("/usr/lib/udev/rules.d/") + kRuleName;
  std::string local = std::string("/etc/udev/rules.d/") + kRuleName;
  if (machine.Exists(installed) || machine.Exists(local)) {
    check.state = "only root may write " + node + ": the udev rule " + (machine.Exists(local) ? local : installed) +
                  " is not applied yet";
    check.fix = kApplyRules;
  } else {
    check.state = "only root may write " + node;
    check.fix = std::string("install the udev rule that gives it to the group audio: sudo cp docs/") + kRuleName +
                " /etc/udev/rules.d/ && " + kApplyRules;
  }
}

// Stops at the first obstacle, since each later test makes sense only once the earlier ones have
// passed.
DeviceCheck CheckSpeakerInput(const Machine& machine) {
  DeviceCheck check{"speaker", false, false, true, {}, {}};
  const std::string node = kSpeakerEventPath;
  // A speaker that opens needs no diagnosis, even where /sys tells nothing (a container).
  std::string why;
  int fd = OpenSpeakerEventDevice(machine.Path(node), why);
  if (fd >= 0) {
    close(fd);
    check.opens = check.playsSound = true;
    check.state = "plays on " + node;
    return check;
  }
  if (!machine.Exists("/sys/module/pcspkr") && !machine.Exists("/sys/bus/platform/drivers/pcspkr")) {
    check.state = "the pcspkr module is not loaded";
    check.fix = "sudo modprobe pcspkr";
    return check;
  }
  std::string input = FindSpeakerInput(machine);
  if (input.empty()) {
    check.state = "the pcspkr driver is loaded but found no speaker: this machine has none (as many laptops)";
    check.fix = "play on the sound card: -d alsa";
    return check;
  }
  struct stat st {};
  if (stat(machine.Path(node).c_str(), &st) != 0) {
    std::string eventNode = "/dev/input/" + input;
    check.state = "the speaker is " + input + ", but there is no " + node;
    check.fix = machine.Exists(eventNode) ? "name its node: -d speaker:" + eventNode
                                          : std::string("let udev make the nodes: ") + kApplyRules;
    return check;
  }
  // The mode bits allow writing, so access is not the obstacle and the reason from the failed open
  // stands.
  if (MayWrite(machine, st)) {
    check.state = why;
  } else {
    ExplainNoAccess(machine, node, st, check);
  }
  return check;
}

DeviceCheck CheckConsoleTone() {
  DeviceCheck check{"console tone", false, false, false, {}, {}};
  // A failure writes its reason straight into check.state; on success the text is set below.
  int fd = OpenConsoleSpeaker(check.state);
  if (fd < 0) {
    check.fix = "-d speaker uses it when spieluhr runs on a text console (Ctrl+Alt+F3)";
    return check;
  }
  close(fd);
  check.opens = check.playsSound = true;
  check.state = "plays through this virtual console; -d speaker takes it when the input device fails";
  return check;
}

// The input device by module, device, node, access and login; then the console tone.
std::vector<DeviceCheck> CheckSpeaker(const Machine& machine, const DeviceSettings&) {
  return {CheckSpeakerInput(machine), CheckConsoleTone()};
}

}  // namespace

const DeviceDriver kSpeakerDriver{"speaker", "PATH", kSpeakerEventPath, OpenSpeaker, ProbeSpeaker, CheckSpeaker};

}  // namespace spieluhr
