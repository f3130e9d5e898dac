#pragma once
// The tune as a Standard MIDI File: one track, one channel with the square lead,
// 1 tick = 1 ms. Each note is the nearest MIDI key with a pitch bend before it
// that brings it to the pitch the PC timer gives, within a cent.

#include <cstdint>
#include <string_view>
#include <vector>

#include "score/platform.h"

namespace spieluhr {

/// Ticks per quarter note; with a quarter of 1 s, one tick is one millisecond.
inline constexpr uint16_t kMidiTicksPerQuarter = 1000;
inline constexpr uint32_t kMidiMicrosecondsPerQuarter = 1000000;
/// General MIDI "Lead 1 (square)", counting from 0.
inline constexpr uint8_t kMidiSquareLead = 80;
/// The pitch-bend range set with RPN 0, in semitones either way.
inline constexpr int kMidiBendRangeSemitones = 2;
inline constexpr uint8_t kMidiVelocity = 100;

/// The MIDI key nearest to `hz` (may lie outside 0..127) and the 14-bit bend that makes up the rest.
struct MidiPitch {
  int key;
  uint16_t bend;  ///< 8192 is no bend
};
MidiPitch NearestMidiPitch(double hz);

class MidiWriter final : public ToneDevice {
 public:
  MidiWriter();

  /// Above 18 Hz: a note from the next wait on; outside the MIDI keys it is left out and counted.
  void StartTone(uint16_t hz) override;
  void StopTone() override;
  void WaitMs(uint16_t ms) override;

  /// A text meta event at the current time.
  void AddText(std::string_view text);
  /// The complete file up to now, the track closed at the current time.
  std::vector<uint8_t> FileBytes() const;
  /// Notes that could not be written: their pitch has no MIDI key.
  uint64_t NotesLeftOut() const { return leftOut_; }

 private:
  void StartEvent();
  void Bytes(std::initializer_list<uint8_t> bytes);

  std::vector<uint8_t> track_;
  uint64_t nowMs_ = 0;
  uint64_t lastEventMs_ = 0;
  bool pending_ = false;   ///< a tone is asked for but has had no time yet
  bool sounding_ = false;  ///< its note-on is written
  MidiPitch pitch_{0, 8192};
  uint64_t leftOut_ = 0;
};

}  // namespace spieluhr
