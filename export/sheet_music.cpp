/*
 * Works the tune's events out into bars of notation for a format writer to print. The event
 * methods store items in order; LayOut replays them from the start, keeping key, tempo and
 * reference pitch as running state and writing a change just before the next note or rest.
 * BarMaker cuts lengths at bar lines into tied values, in fractions so that tuplets add up without
 * drift. Tuplet brackets, accidentals and the clef come last, as they need the finished bars.
 */
#include "export/sheet_music.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

#include "export/export_text.h"
#include "export/note_names.h"
#include "export/rounding_tally.h"
#include "music/tempo.h"

namespace spieluhr {

namespace {

bool IsPowerOfTwo(int64_t n) { return n > 0 && (n & (n - 1)) == 0; }

// Comparing with n / 2 keeps p from passing n or overflowing: 13 gives 8. Anything below 1 gives
// 1.
int64_t LargestPowerOfTwoAtMost(int64_t n) {
  int64_t p = 1;
  while (p <= n / 2) p *= 2;
  return p;
}

// Halves until the number is odd: 12 gives 3. The test for n > 0 matters, because zero would be
// halved forever.
int64_t OddPart(int64_t n) {
  while (n > 0 && n % 2 == 0) n /= 2;
  return n;
}

// Tuplets of more notes than this are rounded instead: nobody reads 17 in the time of 16.
constexpr int kLargestTuplet = 15;

// Each dot adds half of what was added before: a quarter, log2 2, with one dot is 1/4 + 1/8 = 3/8.
Fraction ValueLength(int valueLog2, int dots) {
  Fraction base = MakeFraction(1, int64_t{1} << valueLog2);
  Fraction length = base;
  for (int d = 1; d <= dots; ++d) length = length + MakeFraction(1, int64_t{1} << (valueLog2 + d));
  return length;
}

struct WrittenValue {
  int valueLog2 = 0;
  int dots = 0;
};

// A written length (power-of-two denominator) as tied values, longest first; nothing when a part is
// shorter than a 128th.
std::vector<WrittenValue> SplitIntoValues(Fraction written) {
  std::vector<WrittenValue> values;
  // Takes the largest plain value that fits, then up to two dots while they still fit: 5/8 becomes
  // a half and an eighth, 7/8 a half with two dots.
  while (Fraction{0, 1} < written) {
    int log2 = 0;
    while (log2 <= kShortestValueLog2 && written < ValueLength(log2, 0)) ++log2;
    // Drops the values already found too, so an empty result tells the caller that the length
    // cannot be written exactly.
    if (log2 > kShortestValueLog2) return {};
    int dots = 0;
    while (dots < 2 && log2 + dots + 1 <= kShortestValueLog2 && ValueLength(log2, dots + 1) <= written) ++dots;
    values.push_back({log2, dots});
    written = written - ValueLength(log2, dots);
  }
  return values;
}

// A value as written, `actual` of them in the time of `normal`, and the time it takes with that
// ratio applied.
struct Piece {
  WrittenValue value;
  int actual = 1;
  int normal = 1;
  Fraction length;
};

// A length as values under one tuplet ratio: the note's own ratio where the written length comes out in
// ordinary values, else the ratio the length itself asks for.
std::vector<Piece> PiecesOf(Fraction length, int actual, int normal) {
  Fraction written = length * MakeFraction(actual, normal);
  // The rest of a bar after triplets can leave 1/12 for a plain note. The odd part of 12 is 3, so
  // the piece gets the ratio 3:2 and is written as 1/12 * 3/2 = 1/8.
  if (!IsPowerOfTwo(written.den)) {
    actual = static_cast<int>(OddPart(length.den));
    normal = static_cast<int>(LargestPowerOfTwoAtMost(actual));
    written = length * MakeFraction(actual, normal);
  }
  std::vector<Piece> pieces;
  for (WrittenValue v : SplitIntoValues(written))
    pieces.push_back({v, actual, normal, ValueLength(v.valueLog2, v.dots) * MakeFraction(normal, actual)});
  return pieces;
}

// The plain value (dots allowed) nearest to `length`, for lengths no tuplet of ours can hold.
WrittenValue NearestValue(Fraction length) {
  // Doubles are enough, as the result is an approximation anyway. A tie stays with the value tried
  // first, so 5/16, halfway between a quarter and a dotted quarter, gives the quarter.
  double wanted = static_cast<double>(length.num) / static_cast<double>(length.den);
  WrittenValue best{};
  double bestError = 1e300;
  for (int log2 = 0; log2 <= kShortestValueLog2; ++log2) {
    for (int dots = 0; dots <= 1 && log2 + dots <= kShortestValueLog2; ++dots) {
      Fraction v = ValueLength(log2, dots);
      double error = std::fabs(static_cast<double>(v.num) / static_cast<double>(v.den) - wanted);
      if (error < bestError) {
        bestError = error;
        best = {log2, dots};
      }
    }
  }
  return best;
}

// "a 16th note", "an eighth note", "a dotted half note".
std::string ValueName(WrittenValue v) {
  static constexpr const char* kNames[] = {"whole", "half", "quarter", "eighth", "16th", "32nd", "64th", "128th"};
  std::string name = std::string(v.dots > 0 ? "dotted " : "") + kNames[v.valueLog2];
  return (name[0] == 'e' ? "an " : "a ") + name + " note";
}

int8_t AlterOf(Accidental a) {
  switch (a) {
    case Accidental::Sharp:
      return 1;
    case Accidental::Flat:
      return -1;
    default:
      return 0;
  }
}

// The octave marks and shifts say where the note is written; the staff holds octaves 0 to 9.
constexpr int kLowestOctave = 0;
constexpr int kHighestOctave = 9;

TempoMark MarkOf(int16_t tempo) {
  TempoMark mark;
  // The mark stays at zero; LayOut writes such a tempo as text instead.
  if (tempo <= 0) return mark;
  mark.exactPerMinute = QuartersPerMinute(tempo);
  mark.quarterPerMinute = RoundedQuartersPerMinute(tempo);
  if (!IsWholeQuartersPerMinute(tempo)) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", mark.exactPerMinute);
    // Trims "109.50" to "109.5". The point stops the loop, so zeros before it stay.
    std::string exact = text;
    while (exact.back() == '0') exact.pop_back();
    if (exact.back() == '.') exact.pop_back();
    mark.exactText = exact;
  }
  return mark;
}

std::string ReferencePitchText(double hz) {
  char text[48];
  std::snprintf(text, sizeof text, "a' = %.0f Hz", hz);
  return text;
}

// A tempo that is no metronome mark (none or negative: notes last 0 ms or wrap) is told as text.
std::string TempoText(int16_t tempo) { return "whole note = " + std::to_string(tempo) + " ms"; }

// Ledger lines a pitch needs on a staff whose lines run from `bottom` to `top` (diatonic steps).
int LedgerLines(int diatonic, int bottom, int top) {
  // The space next to the outer line needs none: one step beyond gives 1 / 2 = 0, two or three
  // steps give 1.
  if (diatonic < bottom) return (bottom - diatonic) / 2;
  if (diatonic > top) return (diatonic - top) / 2;
  return 0;
}

// Treble, unless half the notes lie below the G that begins its ledger lines; then bass or treble 8vb,
// whichever needs fewer ledger lines (bass where it is a tie).
Clef ClefFor(const std::vector<SheetMeasure>& measures) {
  // Steps are numbered octave * 7 + step, so G3 is 25. A note tied over from the one before is
  // left out, so a long note counts once.
  std::vector<int> diatonic;
  for (const SheetMeasure& m : measures)
    for (const SheetElement& e : m.elements)
      if (e.kind == SheetElement::Kind::Note && !e.tieStop) diatonic.push_back(e.pitch.octave * 7 + e.pitch.step);
  if (diatonic.empty()) return Clef::Treble;
  std::nth_element(diatonic.begin(), diatonic.begin() + diatonic.size() / 2, diatonic.end());
  constexpr int kLowestTrebleMedian = 3 * 7 + 4;  // G3
  if (diatonic[diatonic.size() / 2] >= kLowestTrebleMedian) return Clef::Treble;
  // C3 costs the bass clef nothing and treble 8vb one line; D4 costs bass one line and treble 8vb
  // none.
  int64_t bass = 0, trebleOctaveDown = 0;
  for (int d : diatonic) {
    bass += LedgerLines(d, 2 * 7 + 4, 3 * 7 + 5);              // G2 to A3
    trebleOctaveDown += LedgerLines(d, 3 * 7 + 2, 4 * 7 + 3);  // E3 to F4, sounding
  }
  return trebleOctaveDown < bass ? Clef::TrebleOctaveDown : Clef::Bass;
}

bool IsSounding(SheetElement::Kind kind) {
  return kind == SheetElement::Kind::Note || kind == SheetElement::Kind::Rest;
}

// Brackets runs of notes of one tuplet ratio, a group closing once it holds its full count.
void GroupTuplets(SheetMeasure& measure) {
  // Pointers into the measure stay valid, because only flags change here and the vector does not
  // grow.
  SheetElement* open = nullptr;
  SheetElement* last = nullptr;
  Fraction written, span;
  auto close = [&] {
    if (open != nullptr) last->tupletStop = true;
    open = nullptr;
  };
  for (SheetElement& e : measure.elements) {
    if (!IsSounding(e.kind)) continue;
    if (e.tupletActual == e.tupletNormal) {
      close();
      continue;
    }
    if (open != nullptr && (open->tupletActual != e.tupletActual || open->tupletNormal != e.tupletNormal)) close();
    if (open == nullptr) {
      open = &e;
      e.tupletStart = true;
      written = Fraction{0, 1};
      // The full count in written values, taken from the first note: a triplet that starts with an
      // eighth is full at 3/8. A group still short of that ends with the bar.
      span = MakeFraction(e.tupletActual, int64_t{1} << e.valueLog2);
    }
    last = &e;
    written = written + ValueLength(e.valueLog2, e.dots);
    if (span <= written) close();
  }
  close();
}

// Marks the notes whose alteration the key and the bar so far would not give: accidentals as written,
// naturals where the key would mislead.
void MarkAccidentals(std::vector<SheetMeasure>& measures, KeyAlterations key) {
  for (SheetMeasure& m : measures) {
    // A sign holds for its step and octave until the bar ends: in a key without signs a second F
    // sharp shows none, and an F natural after it shows one. The key itself carries on from bar to
    // bar.
    std::map<std::pair<int, int>, int8_t> inBar;
    for (SheetElement& e : m.elements) {
      if (e.kind == SheetElement::Kind::Key) {
        key = e.key;
        inBar.clear();
      }
      if (e.kind != SheetElement::Kind::Note) continue;
      std::pair<int, int> place{e.pitch.step, e.pitch.octave};
      auto found = inBar.find(place);
      int8_t expected = found != inBar.end() ? found->second : key.alter[e.pitch.step];
      e.showAccidental = !e.tieStop && e.pitch.alter != expected;
      inBar[place] = e.pitch.alter;
    }
  }
}

// Puts the notes and rests into bars, splitting and tying them across bar lines of a meter.
class BarMaker {
 public:
  BarMaker(const Meter& meter, RoundingTally& rounded) : meter_(meter), rounded_(rounded) {
    if (meter.beats > 0) barLength_ = MakeFraction(meter.beats, meter.beatType);
    // One bar is open from the start, so measures_.back() is valid until Finish hands the bars
    // over.
    measures_.emplace_back();
  }

  // Held back until the next note or rest, so that it lands in the bar where that one begins;
  // without a meter a new bar opens only then.
  void Direction(SheetElement e) { pending_.push_back(std::move(e)); }

  /// The score played again: without a meter its first line is a bar of its own.
  void NewPass() { lastLine_ = 0; }

  // Adds one note or rest over as many values and bars as it takes. In 4/4 a half note beginning
  // at 3/4 becomes a quarter in this bar tied to a quarter in the next.
  void Place(const SheetElement& model, Fraction length, int actual, int normal, ScorePosition at) {
    uint32_t line = at.line;
    bool metered = meter_.beats > 0;
    // Without a meter a new score line begins a new bar, unless the open bar has no note or rest
    // yet, which would leave an empty one behind.
    if (!metered && line != lastLine_ && HasSound(measures_.back())) CloseMeasure();
    lastLine_ = line;
    for (SheetElement& d : pending_) measures_.back().elements.push_back(std::move(d));
    pending_.clear();
    bool first = true;
    while (Fraction{0, 1} < length) {
      Fraction piece = length;
      if (metered && barLength_ - position_ < piece) piece = barLength_ - position_;
      std::vector<Piece> pieces = PiecesOf(piece, actual, normal);
      if (pieces.empty()) {
        WrittenValue v = NearestValue(piece);
        pieces.push_back({v, 1, 1, ValueLength(v.valueLog2, v.dots)});
        rounded_.Count("a part of a note across a bar line written as the nearest value", at);
      }
      // The time left falls by the exact piece, even where its value was rounded; position_ counts
      // the values as written.
      length = length - piece;
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        SheetElement e = model;
        e.valueLog2 = pieces[i].value.valueLog2;
        e.dots = pieces[i].value.dots;
        e.tupletActual = pieces[i].actual;
        e.tupletNormal = pieces[i].normal;
        e.length = pieces[i].length;
        bool tied = model.kind == SheetElement::Kind::Note;
        e.tieStop = tied && !first;
        // Tied on when another value of this piece follows or time is left for a later one. Rests
        // are split in the same way but not tied.
        e.tieStart = tied && (i + 1 < pieces.size() || Fraction{0, 1} < length);
        first = false;
        position_ = position_ + e.length;
        measures_.back().elements.push_back(std::move(e));
      }
      // Not a test for equality, since a rounded value may run past the bar line.
      if (metered && barLength_ <= position_) CloseMeasure();
    }
  }

  std::vector<SheetMeasure> Finish() {
    measures_.back().length = position_;
    // A full last bar has already opened an empty one, which goes here. Only then are the
    // directions left over added, so they stand in the last bar with music and not in one of their
    // own.
    if (measures_.size() > 1 && measures_.back().elements.empty()) measures_.pop_back();
    for (SheetElement& d : pending_) measures_.back().elements.push_back(std::move(d));
    return std::move(measures_);
  }

 private:
  void CloseMeasure() {
    measures_.back().length = position_;
    measures_.emplace_back();
    position_ = Fraction{0, 1};
  }

  Meter meter_;
  RoundingTally& rounded_;
  Fraction barLength_;
  Fraction position_;
  uint32_t lastLine_ = 0;
  std::vector<SheetMeasure> measures_;
  std::vector<SheetElement> pending_;
};

}  // namespace

bool HasSound(const SheetMeasure& measure) {
  return std::any_of(measure.elements.begin(), measure.elements.end(),
                     [](const SheetElement& e) { return IsSounding(e.kind); });
}

Fraction SilentBarLength(const SheetMusic& sheet) {
  return sheet.meter.beats > 0 ? MakeFraction(sheet.meter.beats, sheet.meter.beatType) : Fraction{1, 1};
}

bool TraditionalKey(const KeyAlterations& key, int& fifths) {
  int sharps = 0, flats = 0;
  for (int8_t a : key.alter) {
    sharps += a > 0;
    flats += a < 0;
  }
  if (sharps > 0 && flats > 0) return false;
  // The marks must be the first ones of their order: F and C sharp give 2, C sharp alone fails at
  // F. Without marks neither test applies and the result is 0.
  for (int i = 0; i < 7; ++i) {
    int sharpStep = kSharpOrder[i];
    int flatStep = kFlatOrder[i];
    if (sharps > 0 && (key.alter[sharpStep] > 0) != (i < sharps)) return false;
    if (flats > 0 && (key.alter[flatStep] < 0) != (i < flats)) return false;
  }
  fifths = sharps > 0 ? sharps : -flats;
  return true;
}

std::vector<int> MarkedStepsInFifthsOrder(const KeyAlterations& key) {
  std::vector<int> steps;
  for (int step : kSharpOrder)
    if (key.alter[step] > 0) steps.push_back(step);
  for (int step : kFlatOrder)
    if (key.alter[step] < 0) steps.push_back(step);
  return steps;
}

// The command line has checked --meter: N/D, both whole numbers.
SheetMusicExporter::SheetMusicExporter(const ExportOptions& options) {
  std::size_t slash = options.meter.find('/');
  if (slash == std::string::npos) return;
  std::from_chars(options.meter.data(), options.meter.data() + slash, meter_.beats);
  std::from_chars(options.meter.data() + slash + 1, options.meter.data() + options.meter.size(), meter_.beatType);
  // A beat type that is no power of two is no plain note value, so the music stays unmetered, as
  // it does without a slash.
  if (meter_.beats <= 0 || !IsPowerOfTwo(meter_.beatType)) meter_ = Meter{};
}

void SheetMusicExporter::Add(Item item, ScorePosition at) {
  // The first item after PassBegan takes the flag, whatever its kind, and clears it so that later
  // items do not restart the pass.
  item.restart = passBegan_;
  passBegan_ = false;
  item.position = at;
  items_.push_back(std::move(item));
}

void SheetMusicExporter::PassBegan(const PassEvent&) { passBegan_ = true; }

void SheetMusicExporter::AddNote(const NoteEvent& e, SheetElement::Kind kind) {
  Item item;
  item.kind = kind;
  item.noteValue = e.noteValue;
  item.dotted = e.dotted;
  if (kind == SheetElement::Kind::Note) {
    item.pitch.step = static_cast<uint8_t>(KeyLetterIndex(e.letter));
    item.pitch.alter = AlterOf(e.sounding);
    // Marks and shift adding up to 6 give octave 10, which is written as 9. The move is only noted
    // here; LayOut counts it, so each layout gives its own warnings.
    int octave = 4 + e.octaveMarks + e.octaveShift;
    int clamped = std::clamp(octave, kLowestOctave, kHighestOctave);
    item.octaveMoved = clamped != octave;
    item.pitch.octave = static_cast<int8_t>(clamped);
  }
  Add(std::move(item), e.position);
}

void SheetMusicExporter::Note(const NoteEvent& e) { AddNote(e, SheetElement::Kind::Note); }

void SheetMusicExporter::Rest(const NoteEvent& e) { AddNote(e, SheetElement::Kind::Rest); }

void SheetMusicExporter::TempoChanged(const TempoEvent& e) {
  Item item;
  item.kind = SheetElement::Kind::Tempo;
  item.tempo = e.tempo;
  Add(std::move(item), e.position);
}

void SheetMusicExporter::ReferencePitchChanged(const ReferencePitchEvent& e) {
  Item item;
  item.kind = SheetElement::Kind::Text;
  item.referencePitch = true;
  item.hz = e.referencePitch;
  Add(std::move(item), e.position);
}

void SheetMusicExporter::KeySignatureMarked(const KeySignatureEvent& e) {
  Item item;
  item.kind = SheetElement::Kind::Key;
  item.step = static_cast<uint8_t>(KeyLetterIndex(e.letter));
  item.alter = AlterOf(e.mark);
  Add(std::move(item), e.position);
}

void SheetMusicExporter::TextLine(const TextLineEvent& e) {
  Item item;
  item.kind = SheetElement::Kind::Text;
  item.scoreText = true;
  item.text = TextAsUtf8(e.text);
  Add(std::move(item), e.position);
}

SheetMusic SheetMusicExporter::LayOut(std::vector<std::string>& warnings) const {
  SheetMusic sheet;
  sheet.meter = meter_;
  // The title: the first text line of the score, unless a note comes before it.
  std::size_t titleAt = items_.size();
  for (std::size_t i = 0; i < items_.size() && titleAt == items_.size(); ++i) {
    if (items_[i].kind == SheetElement::Kind::Note || items_[i].kind == SheetElement::Kind::Rest) break;
    if (items_[i].kind == SheetElement::Kind::Text && items_[i].scoreText) titleAt = i;
  }
  if (titleAt < items_.size()) sheet.title = items_[titleAt].text;
  KeyAlterations key, shownKey;
  int16_t tempo = kStartTempo, shownTempo = kStartTempo;
  double pitch = kStartReferencePitch, shownPitch = kStartReferencePitch;
  bool started = false;
  RoundingTally rounded;
  BarMaker bars(meter_, rounded);

  // Compares the running values with those last shown, so changes that cancel out before a note
  // leave no trace and several key marks in a row appear as one key.
  auto flushChanges = [&] {
    if (key != shownKey) {
      SheetElement e;
      e.kind = SheetElement::Kind::Key;
      e.key = key;
      bars.Direction(e);
      shownKey = key;
    }
    if (tempo != shownTempo) {
      SheetElement e;
      e.kind = tempo > 0 ? SheetElement::Kind::Tempo : SheetElement::Kind::Text;
      if (tempo > 0) {
        e.tempo = MarkOf(tempo);
      } else {
        e.text = TempoText(tempo);
      }
      bars.Direction(e);
      shownTempo = tempo;
    }
    if (pitch != shownPitch) {
      SheetElement e;
      e.kind = SheetElement::Kind::Text;
      e.text = ReferencePitchText(pitch);
      bars.Direction(e);
      shownPitch = pitch;
    }
  };

  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (i == titleAt) continue;
    const Item& item = items_[i];
    // Each pass starts from the tune's start values.
    if (item.restart) {
      // The shown values keep what the last pass ended with, so the return to the start key or
      // tempo is written before the next note.
      key = KeyAlterations{};
      tempo = kStartTempo;
      pitch = kStartReferencePitch;
      bars.NewPass();
    }
    switch (item.kind) {
      case SheetElement::Kind::Key:
        key.alter[item.step] = item.alter;
        break;
      case SheetElement::Kind::Tempo:
        tempo = item.tempo;
        break;
      case SheetElement::Kind::Text: {
        if (item.referencePitch) {
          pitch = item.hz;
          break;
        }
        SheetElement e;
        e.kind = SheetElement::Kind::Text;
        e.text = item.text;
        if (started) {
          bars.Direction(e);
        } else {
          sheet.openingTexts.push_back(e.text);
        }
        break;
      }
      case SheetElement::Kind::Note:
      case SheetElement::Kind::Rest: {
        if (!started) {
          started = true;
          // The head of the sheet carries key and tempo, so they count as shown and flushChanges
          // does not repeat them. The reference pitch has no place there: one that differs from
          // the start value follows as text.
          sheet.key = shownKey = key;
          sheet.tempo = MarkOf(tempo);
          shownTempo = tempo;
          // The head's mark is empty for such a tempo and flushChanges will see no change, so the
          // text is added here.
          if (tempo <= 0) {
            SheetElement e;
            e.kind = SheetElement::Kind::Text;
            e.text = TempoText(tempo);
            bars.Direction(e);
          }
        }
        flushChanges();
        SheetElement model;
        model.kind = item.kind;
        model.pitch = item.pitch;
        int64_t n = item.noteValue;
        Fraction length = MakeFraction(item.dotted ? 3 : 2, 2 * n);
        int actual = 1, normal = 1;
        int64_t odd = OddPart(n);
        int64_t base = LargestPowerOfTwoAtMost(n);
        // Value 17 fails by its odd part and becomes a 16th; 256 is shorter than a 128th; a dotted
        // 128th would need a 256th for its dot.
        if (odd > kLargestTuplet || base > (int64_t{1} << kShortestValueLog2) ||
            (item.dotted && base == (int64_t{1} << kShortestValueLog2))) {
          WrittenValue v = NearestValue(length);
          rounded.Count("a note of value " + std::to_string(item.noteValue) + (item.dotted ? "." : "") +
                            " written as " + ValueName(v) + ", the nearest value",
                        item.position);
          // From here on the note lasts as long as it is written, so the bar adds up.
          length = ValueLength(v.valueLog2, v.dots);
        } else if (odd > 1) {
          // Value 12 is 3 * 4, so its 1/12 is written as an eighth under 3:2; value 20 gives a
          // 16th under 5:4.
          actual = static_cast<int>(odd);
          normal = static_cast<int>(LargestPowerOfTwoAtMost(odd));
        }
        if (item.octaveMoved)
          rounded.Count("a note beyond octaves " + std::to_string(kLowestOctave) + " to " +
                            std::to_string(kHighestOctave) + " written in the nearest of them",
                        item.position);
        bars.Place(model, length, actual, normal, item.position);
        break;
      }
    }
  }
  if (!started) {
    sheet.key = key;
    sheet.tempo = MarkOf(tempo);
  }
  sheet.measures = bars.Finish();
  // BarMaker counts into the same tally, so its lines can be written only after the last note is
  // placed.
  rounded.AppendTo(warnings);
  for (SheetMeasure& m : sheet.measures) GroupTuplets(m);
  // Starts from the key in the head and follows the Key elements in the bars.
  MarkAccidentals(sheet.measures, sheet.key);
  sheet.clef = ClefFor(sheet.measures);
  return sheet;
}

std::string SheetMusicExporter::Finish(std::vector<std::string>& warnings) { return Write(LayOut(warnings)); }

}  // namespace spieluhr
