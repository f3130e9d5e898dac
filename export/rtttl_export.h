#pragma once
// The tune as an RTTTL ringtone for buzzers and phones: "name:d=N,o=N,b=N:"
// and the notes. RTTTL is equal-tempered at a = 440, has one tempo, the
// octaves 4 to 7 and durations 1 to 32, dotted or not: each tone becomes the
// nearest key, moved by octaves into range, at the nearest duration.

#include <cstdint>
#include <string>
#include <vector>

#include "export/exporter.h"
#include "export/rounding_tally.h"

namespace spieluhr {

/// The longest name RTTTL allows, and the name of a tune whose name has nothing RTTTL allows.
inline constexpr std::size_t kRtttlNameLength = 10;
inline constexpr const char* kRtttlFallbackName = "spieluhr";

class RtttlExporter final : public Exporter {
 public:
  explicit RtttlExporter(const ExportOptions& options);

  void Note(const NoteEvent& note) override;
  void Rest(const NoteEvent& rest) override;
  void TempoChanged(const TempoEvent& tempo) override;
  void TextLine(const TextLineEvent& text) override;
  void PassBegan(const PassEvent& pass) override;
  std::string Finish(std::vector<std::string>& warnings) override;

 private:
  /// A tone or a pause (key -1), with its length in ms.
  struct Tone {
    uint16_t ms;
    int key;
    ScorePosition where;
  };

  ExportOptions options_;
  std::vector<Tone> tones_;
  int16_t tempo_ = kStartTempo;       ///< in force now
  int16_t firstTempo_ = kStartTempo;  ///< in force at the first tone: it decides b=
  RoundingTally tally_;
};

}  // namespace spieluhr
