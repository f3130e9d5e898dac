/*
 * Only WaitMs and TakeKey advance the clock here; a tone's length stays 0 until StopTone closes
 * it.
 */
#include "tests/fakes/recording_device.h"

#include <algorithm>

namespace spieluhr {

RecordingDevice::RecordingDevice(std::vector<ScriptedKey> keys, uint16_t lookEvery) : lookEveryMs(lookEvery) {
  // Stable, so keys scripted for the same ms are taken in the order given.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const ScriptedKey& a, const ScriptedKey& b) { return a.atMs < b.atMs; });
  keys_.assign(keys.begin(), keys.end());
}

void RecordingDevice::StartTone(uint16_t hz) {
  StopTone();
  tones.push_back({nowMs, hz, 0});
  sounding = true;
}

void RecordingDevice::StopTone() {
  if (!sounding) return;
  tones.back().lengthMs = nowMs - tones.back().startMs;
  sounding = false;
}

void RecordingDevice::WaitMs(uint16_t ms) {
  waits.push_back(ms);
  nowMs += ms;
}

bool RecordingDevice::KeyWaiting() { return !keys_.empty() && keys_.front().atMs <= nowMs; }

int RecordingDevice::TakeKey() {
  if (keys_.empty()) return 0;
  // Waiting for a key costs virtual time: at 200, a key for 300 moves the clock to 300; at 500 it
  // stays 500.
  nowMs = std::max(nowMs, keys_.front().atMs);
  int code = keys_.front().code;
  keys_.pop_front();
  return code;
}

}  // namespace spieluhr
