#pragma once
// How a tone reaches the PC speaker: an EV_SND / SND_TONE event to the pcspkr
// input device, or the console's KIOCSOUND ioctl. Async-signal-safe, so that the
// signal handlers can silence the speaker too.

#include <cstdint>

namespace spieluhr {

/// How the speaker is driven.
enum class SpeakerLine { None, InputEvent, ConsoleIoctl };

/// Sends the speaker a tone (0 silences it): an event or an ioctl; safe in a handler. False when it failed.
bool SendSpeakerTone(int fd, SpeakerLine line, uint16_t hz);

}  // namespace spieluhr
