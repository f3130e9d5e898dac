#pragma once
// Runs a score through the whole player in-process on the recording device.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "player/player.h"
#include "tests/fakes/recording_device.h"

namespace spieluhr::testing {

struct ScoreRun {
  std::string echo;
  PlayerResult result;
  RecordingDevice device;
  std::unique_ptr<PlayerState> state = std::make_unique<PlayerState>();
};

/// A file descriptor of an anonymous in-memory file holding `bytes`, positioned at its start.
int MemoryFile(std::string_view bytes);
/// Everything written to the in-memory file `fd`.
std::string ReadAll(int fd);

/// Plays `score` with the echo going to an in-memory file, keys pressed as scripted; with `lookEveryMs`, the
/// keys are looked for that often during a note, as on a terminal.
ScoreRun RunScore(std::string_view score, std::vector<ScriptedKey> keys = {}, const PlayerConfig& config = {},
                  uint16_t lookEveryMs = 0);
/// Plays the score read from `scoreFd` (left open) the same way.
ScoreRun RunScoreFrom(int scoreFd, std::vector<ScriptedKey> keys = {}, const PlayerConfig& config = {},
                      uint16_t lookEveryMs = 0);

}  // namespace spieluhr::testing
