/*
 * Walks a voice's elements in playing order and turns their lengths into absolute ticks. EmitTune
 * drives one Emitter: for each element it first draws a bar line if playing has jumped back, then
 * calls Emit, which takes the tick of the running time and leaves the rest to EmitTimed; Finish
 * comes last, since it reads the time reached. That time stays a fraction and is converted afresh
 * for each element, so rounding to ticks does not add up along the tune.
 */
#include "import/abc/emitter.h"

namespace spieluhr::abc {
namespace {

/// A change from its tick on; a second change at the same tick replaces the first.
template <typename Change>
void SetFrom(std::vector<Change>& changes, const Change& change) {
  if (!changes.empty() && changes.back().tick == change.tick) changes.back() = change;
  else changes.push_back(change);
}

class Emitter {
 public:
  Emitter(const WrittenTune& written, ImportedTune& tune, WarningLog& log, bool& rounded)
      : written_(written), tune_(tune), log_(log), rounded_(rounded), lyricsShown_(written.lyrics.size(), 0) {}

  void Emit(const Element& e);
  void Finish() { tune_.endTick = ToTicks(now_); }
  /// A bar line where the tune stands now: one the source draws, or where the playing order jumps back;
  /// a double bar, a repeat sign and a jump also end a section.
  void BarLine(bool sectionEnd) {
    const uint64_t tick = ToTicks(now_);
    if (tick == 0) return;
    // Ticks must rise, so a jump right after a written bar line adds no second one.
    if (tune_.barLines.empty() || tune_.barLines.back() < tick) tune_.barLines.push_back(tick);
    if (sectionEnd && (tune_.sectionEnds.empty() || tune_.sectionEnds.back() < tick)) tune_.sectionEnds.push_back(tick);
  }

 private:
  void EmitTimed(const Element& e, uint64_t tick);
  void EmitNote(const Element& e, uint64_t tick);
  void ShowLyrics(const Element& e, uint64_t tick);

  const WrittenTune& written_;
  ImportedTune& tune_;
  WarningLog& log_;
  bool& rounded_;
  std::vector<size_t> lyricsShown_;  // for each lyrics, the verses shown so far
  Fraction now_;
  bool lastTied_ = false;
  uint64_t lastNoteEnd_ = 0;
};

void Emitter::ShowLyrics(const Element& e, uint64_t tick) {
  if (e.lyrics < 0) return;
  // A reference, so each playing of the same note moves on a verse: with two verses, a third pass
  // shows none.
  size_t& shown = lyricsShown_[static_cast<size_t>(e.lyrics)];
  const auto& verses = written_.lyrics[static_cast<size_t>(e.lyrics)];
  if (shown < verses.size()) tune_.texts.push_back({tick, verses[shown++], true});
}

void Emitter::EmitNote(const Element& e, uint64_t tick) {
  const Fraction end = Add(now_, e.length, rounded_);
  const uint64_t endTick = ToTicks(end);
  ShowLyrics(e, tick);
  // The joined length runs from the first note's start to the new end, so a chain of ties stays
  // one note without summing rounded lengths.
  if (lastTied_ && !tune_.notes.empty() && tune_.notes.back().key == e.key && lastNoteEnd_ == tick) {
    tune_.notes.back().lengthTick = endTick - tune_.notes.back().startTick;
  } else if (endTick > tick) {
    ImportedNote note;
    note.startTick = tick;
    note.lengthTick = endTick - tick;
    note.key = e.key;
    note.spelling = e.spelling;
    note.place.line = e.line;
    note.place.column = e.column;
    tune_.notes.push_back(note);
  } else {
    log_.Warn(Place(e.line, e.column - 1),
              "note shorter than 1/" + std::to_string(kGrid) + " of a whole note, the finest time kept: left out");
  }
  lastTied_ = e.tie;
  lastNoteEnd_ = endTick;
  // Time moves on even when the note was left out, so later notes keep their place.
  now_ = end;
}

void Emitter::Emit(const Element& e) {
  const uint64_t tick = ToTicks(now_);
  // The flag is only ever set here, never cleared, so at most one element, the first to round, is
  // logged.
  const bool wasRounded = rounded_;
  EmitTimed(e, tick);
  if (rounded_ && !wasRounded) log_.RoundedAt(Place(e.line, e.column - 1));
}

void Emitter::EmitTimed(const Element& e, uint64_t tick) {
  switch (e.kind) {
    case Kind::Note:
      EmitNote(e, tick);
      break;
    case Kind::Rest:
      now_ = Add(now_, e.length, rounded_);
      // Only a rest or an untied note ends a tie; bars and changes leave it, so it holds across a
      // bar line.
      lastTied_ = false;
      break;
    case Kind::Tempo:
      if (tune_.tempos.empty() || tune_.tempos.back().microsecondsPerQuarter != e.tempo) {
        SetFrom(tune_.tempos, TempoChange{tick, e.tempo});
      }
      break;
    case Kind::Key:
      SetFrom(tune_.keys, KeyChange{tick, e.fifths, e.minor});
      break;
    case Kind::Meter:
      SetFrom(tune_.meters, MeterChange{tick, e.numerator, e.denominator});
      break;
    case Kind::Bar:
      BarLine(e.doubleBar || e.repeatSign);
      break;
    default:
      break;  // part labels take no time
  }
}

}  // namespace

void EmitTune(const WrittenTune& written, const std::vector<size_t>& order, ImportedTune& tune, WarningLog& log,
              bool& rounded) {
  Emitter emitter(written, tune, log, rounded);
  for (size_t at = 0; at < order.size(); ++at) {
    // Order 0 1 2 1 draws a line before the second 1; equal indexes count too, as when one element
    // repeats. Skipping forward draws none.
    if (at > 0 && order[at] <= order[at - 1]) emitter.BarLine(true);
    emitter.Emit(written.elements[order[at]]);
  }
  emitter.Finish();
}

}  // namespace spieluhr::abc
