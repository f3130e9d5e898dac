#include "app/score_export.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "export/rounding_tally.h"
#include "import/tune_to_score.h"
#include "music/fraction.h"
#include "music/letters.h"
#include "music/pitch.h"
#include "music/spelling.h"
#include "score/notes.h"

namespace spieluhr {

namespace {

constexpr int kLongestTempo = 32767;
// The writer counts ms in doubles: while ticks times microseconds a quarter stay below 2^53 every end is exact.
constexpr double kExactInDouble = 9007199254740992.0;
// A whole note of 1 ms is a quarter of 250 microseconds.
constexpr double kQuarterMicrosecondsPerWholeMs = 250.0;
// A quarter is counted in 32 bits of ticks.
constexpr uint64_t kMostTicksPerWhole = 4ull * UINT32_MAX;
// C sharp major, the one key that marks h sharp.
constexpr int kFifthsWithBSharp = 7;

/// A note or rest as it was played.
struct PlayedItem {
  uint64_t ms = 0;
  int tempo = 0;  ///< ms a whole note; 0 where the tempo was one a score cannot state (0 or below)
  bool sounds = false;
  Spelling spelling;
  int key = 0;
  int16_t octaveShift = 0;
  ScorePosition position;
};

/// Something told between the notes, before item `item`.
template <typename Value>
struct BeforeItem {
  std::size_t item = 0;
  Value value;
};

int AccidentalValue(Accidental accidental) {
  return accidental == Accidental::Sharp ? 1 : accidental == Accidental::Flat ? -1 : 0;
}

uint32_t QuarterMicroseconds(int wholeNoteMs) { return static_cast<uint32_t>(wholeNoteMs) * 1000 / 4; }

class ScoreExporter final : public Exporter {
 public:
  explicit ScoreExporter(const ExportOptions& options) {
    unsigned beats = 0, unit = 0;
    if (std::sscanf(options.meter.c_str(), "%u/%u", &beats, &unit) == 2) bar_ = MakeFraction(beats, unit);
  }

  void Note(const NoteEvent& note) override { Add(note, true); }
  void Rest(const NoteEvent& rest) override { Add(rest, false); }
  void TempoChanged(const TempoEvent& change) override { tempo_ = change.tempo; }
  void ReferencePitchChanged(const ReferencePitchEvent& change) override { Tune(change.referencePitch); }
  void KeySignatureMarked(const KeySignatureEvent& mark) override {
    marks_[static_cast<std::size_t>(LetterIndex(static_cast<char>(mark.letter)))] =
        mark.mark == Accidental::Sharp ? 1 : -1;
    keyChanged_ = true;
  }
  void TextLine(const TextLineEvent& line) override { texts_.push_back({items_.size(), std::string(line.text)}); }
  // A pass starts with the tune's own values; the scaled tempo, if any, is told after this.
  void PassBegan(const PassEvent&) override {
    tempo_ = kStartTempo;
    Tune(kStartReferencePitch);
    marks_.fill(0);
    keyChanged_ = true;
    inBar_ = Fraction{};
    barFilled_ = !items_.empty();
  }

  std::string Finish(std::vector<std::string>& warnings) override {
    ImportedTune tune = TuneAsPlayed();
    std::vector<ImportWarning> written;
    std::string score = WriteScore(tune, written, nullptr, Timing::ExactMs);
    for (const ImportWarning& warning : written) {
      const SourcePlace& at = warning.place;
      warnings.push_back(at.line == 0 ? warning.text
                                      : warning.text + " (line " + std::to_string(at.line) + ", column " +
                                            std::to_string(at.column) + ")");
    }
    unlike_.AppendTo(warnings);
    return score;
  }

 private:
  void Tune(double referencePitch) {
    if (referencePitch == referencePitch_) return;
    referencePitch_ = referencePitch;
    table_ = PitchTableFor(referencePitch);
    pitches_.push_back({items_.size(), referencePitch});
  }

  void Add(const NoteEvent& event, bool note) {
    // Between two passes of the whole tune its closing pause goes by unplayed: a rest in the score.
    if (event.atMs > playedMs_) {
      PlayedItem pause;
      pause.ms = event.atMs - playedMs_;
      pause.tempo = tempo_;
      items_.push_back(pause);
    }
    playedMs_ = event.atMs + event.durationMs;
    if (keyChanged_) {
      keyChanged_ = false;
      for (int fifths = -7; fifths <= 7; ++fifths) {
        if (KeyAccidentals(fifths) != marks_) continue;
        keys_.push_back({items_.size(), fifths});
        writtenFifths_ = fifths;
      }
    }
    CountBars(event);
    PlayedItem item;
    item.ms = event.durationMs;
    item.tempo = tempo_;
    item.position = event.position;
    // A tone at or below the inaudible limit is silence, as a rest is; a tone of 0 ms sounds no sample, but
    // between two tones of one pitch it makes the second start its wave afresh, which the score cannot.
    if (note && event.frequency > kHighestInaudibleHz && event.durationMs == 0)
      unlike_.Count("a note of 0 ms left out", event.position);
    if (note && event.frequency > kHighestInaudibleHz) {
      item.sounds = true;
      item.spelling = event.letter == 'b' ? Spelling{'h', -1}
                                          : Spelling{static_cast<char>(event.letter),
                                                     static_cast<int8_t>(AccidentalValue(event.sounding))};
      int letter = LetterIndex(item.spelling.letter);
      item.octaveShift = event.octaveShift;
      item.key = kLetterKeys[static_cast<std::size_t>(letter)] + item.spelling.accidental +
                 12 * (event.octaveMarks + event.octaveShift);
      Compare(item, event.octaveMarks, event.frequency);
    }
    items_.push_back(item);
  }

  // Bars as the score's own note values fill them, not as the milliseconds they come to: a bar line before
  // the item when the bar before it is full. Note values whose sum no fraction holds end the bars.
  void CountBars(const NoteEvent& event) {
    if (!barring_) return;
    if (barFilled_) bars_.push_back(items_.size());
    barFilled_ = false;
    Fraction length =
        event.dotted ? MakeFraction(3, 2 * static_cast<int64_t>(event.noteValue)) : MakeFraction(1, event.noteValue);
    std::optional<Fraction> at = Sum(inBar_, length);
    if (!at) {
      barring_ = false;
      return;
    }
    inBar_ = *at;
    while (bar_ <= inBar_) {
      inBar_ = inBar_ - bar_;
      barFilled_ = true;
    }
  }

  // The score writes a note as its name, its octave marks and the shift in force; where that sounds different
  // from what was played, the difference is told. A note out of the marks' reach the writer tells of itself.
  void Compare(const PlayedItem& item, int marks, uint16_t played) {
    uint16_t entry = table_[static_cast<std::size_t>(PitchIndex(item.spelling))];
    double marked = entry * std::ldexp(1.0, marks);
    double unwrapped = marked * std::ldexp(1.0, item.octaveShift);
    if (marked > UINT16_MAX || unwrapped <= kHighestInaudibleHz || unwrapped > UINT16_MAX) return;
    if (item.spelling.letter == 'h' && item.spelling.accidental > 0 && writtenFifths_ != kFifthsWithBSharp) {
      unlike_.Count("B sharp written as the c above it, a comma lower", item.position);
    } else if (ShiftOctaves(ShiftOctaves(entry, static_cast<int16_t>(marks)), item.octaveShift) != played) {
      unlike_
          .Count("a note whose apostrophes wrapped its pitch before its commas written at the pitch without the wrap",
                 item.position);
    }
  }

  // Every item lasts d * W / T ticks, d its ms and T the tempo, on a grid of W ticks a whole note that every
  // tempo divides; a tempo that would make the grid too fine keeps the one before it, and its notes have
  // other values.
  ImportedTune TuneAsPlayed() const {
    double finest = std::min(static_cast<double>(kMostTicksPerWhole),
                             kExactInDouble / (kQuarterMicrosecondsPerWholeMs * static_cast<double>(playedMs_ + 1)));
    std::vector<int> tempos(items_.size());
    int tempo = kStartTempo;
    for (const PlayedItem& item : items_) {
      if (item.tempo >= 1) {
        tempo = item.tempo;
        break;
      }
    }
    uint64_t whole = std::lcm<uint64_t>(4, static_cast<uint64_t>(tempo));
    for (std::size_t i = 0; i < items_.size(); ++i) {
      int wanted = items_[i].tempo;
      if (wanted >= 1 && wanted <= kLongestTempo && wanted != tempo) {
        uint64_t finer = std::lcm<uint64_t>(whole, static_cast<uint64_t>(wanted));
        if (static_cast<double>(finer) <= finest) {
          whole = finer;
          tempo = wanted;
        }
      }
      tempos[i] = tempo;
    }

    ImportedTune tune;
    tune.ticksPerQuarter = static_cast<uint32_t>(whole / 4);
    std::vector<uint64_t> ticks(items_.size() + 1);
    uint64_t tick = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      const PlayedItem& item = items_[i];
      ticks[i] = tick;
      if (i == 0 || tempos[i] != tempos[i - 1]) tune.tempos.push_back({tick, QuarterMicroseconds(tempos[i])});
      uint64_t length = item.ms * (whole / static_cast<uint64_t>(tempos[i]));
      if (item.sounds)
        tune.notes.push_back({tick, length, item.key, item.spelling,
                              SourcePlace{item.position.line, item.position.column}, item.octaveShift});
      tick += length;
    }
    ticks[items_.size()] = tick;
    tune.endTick = tick;
    for (const auto& [item, hz] : pitches_) tune.referencePitches.push_back({ticks[item], hz});
    for (const auto& [item, fifths] : keys_) tune.keys.push_back({ticks[item], static_cast<int8_t>(fifths), false});
    for (const auto& [item, text] : texts_) tune.texts.push_back({ticks[item], text, true});
    for (std::size_t item : bars_) tune.barLines.push_back(ticks[item]);
    return tune;
  }

  Fraction bar_ = MakeFraction(1, 1);  ///< --meter's bar, else a whole note
  Fraction inBar_;                     ///< how much of the bar the items so far fill
  bool barFilled_ = false;
  bool barring_ = true;
  std::vector<std::size_t> bars_;  ///< the items a bar begins with
  std::vector<PlayedItem> items_;
  std::vector<BeforeItem<double>> pitches_;
  std::vector<BeforeItem<int>> keys_;
  std::vector<BeforeItem<std::string>> texts_;
  uint64_t playedMs_ = 0;
  int16_t tempo_ = kStartTempo;
  double referencePitch_ = kStartReferencePitch;
  std::array<uint16_t, kBSharpIndex + 1> table_ = PitchTableFor(kStartReferencePitch);
  std::array<int, kKeyLetters> marks_{};
  bool keyChanged_ = false;
  int writtenFifths_ = 0;
  RoundingTally unlike_;
};

std::unique_ptr<Exporter> MakeScoreExporter(const ExportOptions& options) {
  return std::make_unique<ScoreExporter>(options);
}

}  // namespace

const ExportFormat& ScoreExportFormat() {
  static const ExportFormat format = {"score", {"txt"}, "score", "a score", MakeScoreExporter, kMeterSetting};
  return format;
}

}  // namespace spieluhr
