/*
 * Makes one tone request into one system call on the given line, keeping no state.
 */
#include "platform/speaker_tone.h"

#include <linux/input.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "music/pitch.h"

namespace spieluhr {

bool SendSpeakerTone(int fd, SpeakerLine line, uint16_t hz) {
  switch (line) {
    case SpeakerLine::InputEvent: {
      input_event event;
      std::memset(&event, 0, sizeof event);
      event.type = EV_SND;
      event.code = SND_TONE;
      event.value = hz;
      return write(fd, &event, sizeof event) == static_cast<ssize_t>(sizeof event);
    }
    case SpeakerLine::ConsoleIoctl:
      // The ioctl takes a period in timer ticks, so twice the pitch is half the value; 0 is kept
      // out of the division.
      return ioctl(fd, KIOCSOUND, hz == 0 ? 0 : static_cast<unsigned long>(kPcTimerHz / hz)) == 0;
    case SpeakerLine::None:
      break;
  }
  return true;
}

}  // namespace spieluhr
