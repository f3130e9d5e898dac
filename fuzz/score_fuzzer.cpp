// Feeds arbitrary bytes as the score, and a few of them as keys at virtual times,
// through the whole player on the recording device, and holds every run against
// the plain model of the notation: the exact echo, the timeline, the keys, the
// work done and the exit code.
//
// Input layout: byte 0 gives the number of keys (its low two bits); each key is
// three bytes, its time in ms (little-endian 16 bits) and its code (3, Ctrl-C,
// is the break key); the rest is the score.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/recording_device.h"
#include "player/player.h"
#include "tests/model/score_model.h"

namespace {

using spieluhr::model::ModelKey;
using spieluhr::model::ModelRun;

constexpr uint8_t kBreakByte = 3;

[[noreturn]] void Fail(const char* what, std::string_view score, const std::string& detail = {}) {
  std::fprintf(stderr, "invariant broken: %s (score of %zu bytes)\n%s\n", what, score.size(), detail.c_str());
  std::abort();
}

void Check(bool holds, const char* what, std::string_view score, const std::string& detail = {}) {
  if (!holds) Fail(what, score, detail);
}

std::string Printable(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out;
}

int ScratchFile(const char* name) {
  int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) Fail("memfd_create failed", {});
  return fd;
}

void Replace(int fd, std::string_view bytes) {
  if (ftruncate(fd, 0) != 0) Fail("ftruncate failed", bytes);
  if (pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) Fail("pwrite failed", bytes);
  if (lseek(fd, 0, SEEK_SET) != 0) Fail("lseek failed", bytes);
}

std::string Contents(int fd) {
  std::string bytes(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)), '\0');
  if (pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) Fail("pread failed", {});
  return bytes;
}

void CheckRun(const uint8_t* data, std::size_t size) {
  static const int scoreFd = ScratchFile("score");
  static const int echoFd = ScratchFile("echo");
  static spieluhr::PlayerState state;

  std::size_t keyCount = size > 0 ? data[0] & 3u : 0;
  std::size_t offset = size > 0 ? 1 : 0;
  std::vector<spieluhr::ScriptedKey> keys;
  std::vector<ModelKey> modelKeys;
  for (std::size_t k = 0; k < keyCount && offset + 3 <= size; ++k, offset += 3) {
    uint64_t atMs = data[offset] | static_cast<uint64_t>(data[offset + 1]) << 8;
    int code = data[offset + 2] == kBreakByte ? spieluhr::kBreakKey : data[offset + 2];
    keys.push_back({atMs, code});
    modelKeys.push_back({atMs, code == spieluhr::kBreakKey ? spieluhr::model::kModelBreakKey : code});
  }
  std::string_view score(reinterpret_cast<const char*>(data) + offset, size - offset);

  Replace(scoreFd, score);
  Replace(echoFd, {});
  spieluhr::RecordingDevice device(keys);
  spieluhr::PlayerResult result = spieluhr::RunPlayer(state, scoreFd, echoFd, device.AsPlatform());
  std::string echo = Contents(echoFd);
  ModelRun expected = spieluhr::model::RunScoreModel(score, modelKeys, true);

  Check(result.signal == 0, "the run ended by a signal", score);
  Check(result.exitCode == 0 || result.exitCode == 255, "exit code outside 0 and 255", score,
        std::to_string(result.exitCode));
  Check(result.exitCode == expected.exitCode, "exit code", score,
        std::to_string(result.exitCode) + " instead of " + std::to_string(expected.exitCode));
  std::string expectedEcho = spieluhr::model::ExpectedEcho(score, expected);
  Check(echo == expectedEcho, "echo", score,
        "score:    " + Printable(score) + "\necho:     " + Printable(echo) + "\nexpected: " + Printable(expectedEcho));
  Check(state.loopPasses <= state.input.bytesRead + 1, "loop passes exceed the bytes read plus one", score,
        std::to_string(state.loopPasses) + " passes, " + std::to_string(state.input.bytesRead) + " bytes");
  Check(state.loopPasses == expected.loopPasses, "loop passes", score,
        std::to_string(state.loopPasses) + " instead of " + std::to_string(expected.loopPasses));
  Check(state.input.bytesRead >= expected.consumed && state.input.bytesRead <= score.size(),
        "bytes read outside what was taken and what was there", score);

  Check(device.waits == expected.waits, "waits", score);
  Check(device.tones.size() == expected.tones.size(), "number of tones", score,
        std::to_string(device.tones.size()) + " instead of " + std::to_string(expected.tones.size()));
  for (std::size_t i = 0; i < device.tones.size(); ++i) {
    const auto& got = device.tones[i];
    const auto& want = expected.tones[i];
    Check(got.startMs == want.startMs && got.hz == want.hz && got.lengthMs == want.lengthMs, "tone", score,
          "tone " + std::to_string(i) + ": " + std::to_string(got.hz) + " Hz at " + std::to_string(got.startMs) +
              " for " + std::to_string(got.lengthMs) + ", expected " + std::to_string(want.hz) + " Hz at " +
              std::to_string(want.startMs) + " for " + std::to_string(want.lengthMs));
  }
  Check(device.nowMs == expected.endMs, "virtual time at the end", score);
  Check(device.finishCalls == 1 && !device.sounding, "the device was not finished silent exactly once", score);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  try {
    CheckRun(data, size);
  } catch (...) {
    Fail("an exception escaped", {});
  }
  return 0;
}
