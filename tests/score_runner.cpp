/*
 * Plays a score through the player inside the test process, with in-memory files for its input and
 * its echo. RunScore only puts the text into such a file; RunScoreFrom does the playing and copies
 * the echo into the result.
 */
#include "score_runner.h"

#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>

namespace spieluhr::testing {

int MemoryFile(std::string_view bytes) {
  int fd = memfd_create("score", 0);
  if (fd < 0) throw std::runtime_error("memfd_create failed");
  std::size_t done = 0;
  // write may take fewer bytes than asked for, so each turn goes on where the last one stopped.
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("writing the score failed");
    done += static_cast<std::size_t>(n);
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string ReadAll(int fd) {
  std::string text;
  char chunk[4096];
  // Writing leaves the offset at the end, where a read would find nothing.
  lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
  return text;
}

ScoreRun RunScoreFrom(int scoreFd, std::vector<ScriptedKey> keys, const PlayerConfig& config, uint16_t lookEveryMs) {
  ScoreRun run{.echo = {}, .result = {}, .device = RecordingDevice(std::move(keys), lookEveryMs)};
  int out = MemoryFile("");
  run.result = RunPlayer(*run.state, scoreFd, out, run.device.AsPlatform(), config);
  run.echo = ReadAll(out);
  close(out);
  return run;
}

ScoreRun RunScore(std::string_view score, std::vector<ScriptedKey> keys, const PlayerConfig& config,
                  uint16_t lookEveryMs) {
  int in = MemoryFile(score);
  ScoreRun run = RunScoreFrom(in, std::move(keys), config, lookEveryMs);
  close(in);
  return run;
}

}  // namespace spieluhr::testing
