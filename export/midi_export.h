#pragma once
// The tune as a Standard MIDI File: one track, one channel with the square lead,
// 1 tick = 1 ms, written from the player's events. Each note is the nearest MIDI key with a pitch bend before it
// that brings it to the pitch the PC timer gives, within a cent.

#include <cstdint>
#include <string_view>
#include <vector>

#include "export/exporter.h"

namespace spieluhr {

/// Ticks per quarter note; with a quarter of 1 s, one tick is one millisecond.
inline constexpr uint16_t kMidiTicksPerQuarter = 1000;
inline constexpr uint32_t kMidiMicrosecondsPerQuarter = 1000000;
inline constexpr uint8_t kMidiVelocity = 100;

/// Follows the tune and writes each note and text line at its time.
class MidiExporter final : public Exporter {
 public:
  /// A MIDI file carries neither meter nor name: it needs none of the options.
  explicit MidiExporter(const ExportOptions& options);

  /// Above 18 Hz and with some length: a note; outside the MIDI keys it is left out and counted.
  void Note(const NoteEvent& note) override;
  /// A text meta event at the line's time.
  void TextLine(const TextLineEvent& line) override;
  /// The track ends with the tune and its closing pause, where it has one.
  void Ended(const EndEvent& end) override;
  /// The complete file; a warning when notes were left out.
  std::string Finish(std::vector<std::string>& warnings) override;

 private:
  void StartEvent(uint64_t atMs);
  void Bytes(std::initializer_list<uint8_t> bytes);

  std::vector<uint8_t> track_;
  uint64_t lastEventMs_ = 0;
  uint64_t endMs_ = 0;
  uint64_t leftOut_ = 0;
};

}  // namespace spieluhr
