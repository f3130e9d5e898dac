#pragma once
// The recording backend for tests: a virtual clock that waits advance, a
// timeline of tones, and key presses scripted at virtual times.

#include <cstdint>
#include <deque>
#include <vector>

#include "score/platform.h"

namespace spieluhr {

/// One tone as it sounded: start and length in virtual ms.
struct RecordedTone {
  uint64_t startMs;
  uint16_t hz;
  uint64_t lengthMs;
  bool operator==(const RecordedTone&) const = default;
};

/// A key pressed at a virtual time.
struct ScriptedKey {
  uint64_t atMs;
  int code;  ///< 0..255, or kBreakKey
};

class RecordingDevice final : public ToneDevice, public Keyboard {
 public:
  explicit RecordingDevice(std::vector<ScriptedKey> keys = {}, uint16_t lookEvery = 0);

  void StartTone(uint16_t hz) override;
  void StopTone() override;
  void WaitMs(uint16_t ms) override;
  void DropQueued() override { ++dropCalls; }
  void Finish() override { ++finishCalls; }
  bool KeyWaiting() override;
  int TakeKey() override;
  uint16_t LookEveryMs() const override { return lookEveryMs; }

  Platform AsPlatform() { return Platform{this, this}; }

  uint64_t nowMs = 0;
  std::vector<RecordedTone> tones;
  std::vector<uint16_t> waits;  ///< every WaitMs count in order, rests and the final pause included
  int finishCalls = 0;
  int dropCalls = 0;  ///< DropQueued calls
  bool sounding = false;
  uint16_t lookEveryMs = 0;  ///< as a terminal: the player looks for keys this often during a note

 private:
  std::deque<ScriptedKey> keys_;
};

}  // namespace spieluhr
