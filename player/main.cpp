#include <unistd.h>

#include <csignal>

#include "platform/live.h"
#include "player/options.h"
#include "player/player.h"

int main() {
  // A closed pipe on stdout must be a failed write with its error number, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  spieluhr::Options options;
  static spieluhr::PlayerState state;
  spieluhr::PlayerResult result = spieluhr::PlayLive(state, STDIN_FILENO, STDOUT_FILENO, options);
  return result.exitCode;
}
