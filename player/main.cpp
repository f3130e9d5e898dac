#include <csignal>
#include <unistd.h>

#include "player/player.h"
#include "platform/null_device.h"

int main() {
  // A closed pipe on stdout must be a failed write with its error number, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  spieluhr::NullDevice device;
  spieluhr::NoKeyboard keys;
  static spieluhr::PlayerState state;
  spieluhr::PlayerResult result =
      spieluhr::RunPlayer(state, STDIN_FILENO, STDOUT_FILENO, spieluhr::Platform{&device, &keys});
  return result.exitCode;
}
