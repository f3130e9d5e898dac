/*
 * Plays a score in real time with no sound and no keys, ignoring the options.
 */
#include "platform/live.h"

#include "platform/null_device.h"

namespace spieluhr {

PlayerResult PlayLive(PlayerState& s, int scoreFd, int echoFd, const Options&) {
  NullDevice device;
  NoKeyboard keys;
  return RunPlayer(s, scoreFd, echoFd, Platform{&device, &keys});
}

}  // namespace spieluhr
