/*
 * Score events are stored as items and become sheet music only when Finish calls LayOut. LayOut
 * replays the items, holding the current key, tempo and pitch apart from those last shown, and
 * hands each note to BarMaker, which cuts it into tied values. Tuplet brackets, accidentals and
 * the clef follow at the end, because they are judged from finished bars. Lengths are exact
 * fractions of a whole note, so that bars fill without drift; floating point serves to pick the
 * nearest value and to state tempos.
 */
#include "formats/sheet_music.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <tuple>

namespace spieluhr {

// Lowest terms with the sign on top: 6 / -4 becomes -3 / 2. Zero becomes 0 / 1, since the gcd of 0
// and den is den. The denominator must not be 0.
Fraction MakeFraction(int64_t num, int64_t den) {
  if (den < 0) {
    num = -num;
    den = -den;
  }
  int64_t g = std::gcd(num, den);
  if (g > 1) {
    num /= g;
    den /= g;
  }
  return Fraction{num, den};
}

// Sums and products are worked out in 128 bits: only their lowest terms need to fit.
__extension__ typedef __int128 Wide;

namespace {

// Euclid's method by hand on the 128-bit type; the denominator must be positive. For 1/3 + 1/6 it
// gets 9 / 18, finds 9 and returns 1 / 2.
Fraction Reduced(Wide num, Wide den) {
  Wide a = num < 0 ? -num : num, b = den;
  while (b != 0) {
    Wide t = a % b;
    a = b;
    b = t;
  }
  if (a > 1) {
    num /= a;
    den /= a;
  }
  return Fraction{static_cast<int64_t>(num), static_cast<int64_t>(den)};
}

}  // namespace

Fraction operator+(Fraction a, Fraction b) {
  return Reduced(Wide{a.num} * b.den + Wide{b.num} * a.den, Wide{a.den} * b.den);
}

Fraction operator-(Fraction a, Fraction b) { return a + Fraction{-b.num, b.den}; }

Fraction operator*(Fraction a, Fraction b) { return Reduced(Wide{a.num} * b.num, Wide{a.den} * b.den); }

// Comparing the parts is enough because sums and products come out in lowest terms with a positive
// denominator.
bool operator==(Fraction a, Fraction b) { return a.num == b.num && a.den == b.den; }

// Multiplying crosswise keeps the order only while both denominators are positive.
bool operator<(Fraction a, Fraction b) { return Wide{a.num} * b.den < Wide{b.num} * a.den; }

namespace {

bool IsPowerOfTwo(int64_t n) { return n > 0 && (n & (n - 1)) == 0; }

// Gives 4 for 5 and 8 for 12. The loop compares with n / 2 so that doubling cannot overflow, and
// an n below 1 gives 1.
int64_t LargestPowerOfTwoAtMost(int64_t n) {
  int64_t p = 1;
  while (p <= n / 2) p *= 2;
  return p;
}

// Gives 3 for 12. The test for n > 0 keeps a zero from being halved for ever.
int64_t OddPart(int64_t n) {
  while (n > 0 && n % 2 == 0) n /= 2;
  return n;
}

// Tuplets of more notes than this are rounded instead: nobody reads 17 in the time of 16.
constexpr int kLargestTuplet = 15;

// Each dot adds half of what came before: a quarter with two dots is 1/4 + 1/8 + 1/16 = 7/16.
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
  // Takes the longest value that fits, dots it while that still fits, and goes on with the rest.
  // 5/8 becomes a half and an 8th, as a dotted half would be 3/4; 7/16 is a single double-dotted
  // quarter.
  while (Fraction{0, 1} < written) {
    int log2 = 0;
    while (log2 <= kShortestValueLog2 && written < ValueLength(log2, 0)) ++log2;
    // The values found so far are dropped too, so the caller sees either an exact split or none.
    if (log2 > kShortestValueLog2) return {};
    int dots = 0;
    while (dots < 2 && log2 + dots + 1 <= kShortestValueLog2 && ValueLength(log2, dots + 1) <= written) ++dots;
    values.push_back({log2, dots});
    written = written - ValueLength(log2, dots);
  }
  return values;
}

// The value is what is written and the length what it takes up in the bar: in a triplet, an 8th
// has length 1/12.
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
  // A bar line can leave 1/12 of a plain note. As written that is no ordinary value, so the odd
  // part 3 of its denominator gives the ratio 3 to 2 and a written length of 1/8. With this ratio
  // the denominator is a power of two again.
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
  double wanted = static_cast<double>(length.num) / static_cast<double>(length.den);
  WrittenValue best{};
  double bestError = 1e300;
  // Tries each value plain and with one dot. For 1/17, the 16th is off by about 0.004 and the
  // dotted 32nd by about 0.012, so the 16th wins; on a tie the one tried first stays.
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

std::string ValueName(WrittenValue v) {
  static constexpr const char* kNames[] = {"whole", "half", "quarter", "8th", "16th", "32nd", "64th", "128th"};
  // One word is enough for the dots, since the values named here come from NearestValue, which
  // uses at most one.
  return std::string(v.dots > 0 ? "dotted " : "") + kNames[v.valueLog2];
}

uint8_t StepOfLetter(uint8_t letter) {
  switch (letter) {
    case 'c': return 0;
    case 'd': return 1;
    case 'e': return 2;
    case 'f': return 3;
    case 'g': return 4;
    case 'a': return 5;
    default: return 6;  // h and b
  }
}

int8_t AlterOf(Accidental a) {
  switch (a) {
    case Accidental::Sharp: return 1;
    case Accidental::Flat: return -1;
    default: return 0;
  }
}

// The octave marks and shifts say where the note is written; the staff holds octaves 0 to 9.
constexpr int kLowestOctave = 0;
constexpr int kHighestOctave = 9;

// The tempo is the length of a whole note in ms, so quarters per minute are 60000 / (tempo / 4) =
// 240000 / tempo: 2000 gives 120. A tempo of 0 or less returns the mark untouched and avoids the
// division.
TempoMark MarkOf(int16_t tempo) {
  TempoMark mark;
  if (tempo <= 0) return mark;
  constexpr int64_t kQuarterMinuteMs = 240000;
  mark.exactPerMinute = static_cast<double>(kQuarterMinuteMs) / tempo;
  mark.quarterPerMinute = std::llround(mark.exactPerMinute);
  // The exact text is set only for a rate that is not whole: 1100 gives 218.18, and 1280 gives
  // 187.50, shortened to 187.5.
  if (kQuarterMinuteMs % tempo != 0) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", mark.exactPerMinute);
    std::string exact = text;
    while (exact.back() == '0') exact.pop_back();
    // A rate close to a whole number can print as 8.00. The zeros stop at the point, which then
    // goes too, and the 8 stays.
    if (exact.back() == '.') exact.pop_back();
    mark.exactText = exact;
  }
  return mark;
}

constexpr int16_t kStartTempo = 2000;
constexpr double kStartReferencePitch = 440;

std::string ReferencePitchText(double hz) {
  char text[48];
  std::snprintf(text, sizeof text, "a' = %.0f Hz", hz);
  return text;
}

// A tempo that is no metronome mark (none or negative: notes last 0 ms or wrap) is told as text.
std::string TempoText(int16_t tempo) { return "whole note = " + std::to_string(tempo) + " ms"; }

// Ledger lines a pitch needs on a staff whose lines run from `bottom` to `top` (diatonic steps).
int LedgerLines(int diatonic, int bottom, int top) {
  if (diatonic < bottom) return (bottom - diatonic) / 2;
  if (diatonic > top) return (diatonic - top) / 2;
  return 0;
}

// Treble, unless half the notes lie below the G that begins its ledger lines; then bass or treble 8vb,
// whichever needs fewer ledger lines (bass where it is a tie).
Clef ClefFor(const std::vector<SheetMeasure>& measures) {
  // Notes become single numbers, octave times 7 plus step. Tied continuations are left out so that
  // a note split at a bar line counts once.
  std::vector<int> diatonic;
  for (const SheetMeasure& m : measures)
    for (const SheetElement& e : m.elements)
      if (e.kind == SheetElement::Kind::Note && !e.tieStop) diatonic.push_back(e.pitch.octave * 7 + e.pitch.step);
  if (diatonic.empty()) return Clef::Treble;
  // Finds the median without sorting the rest; for an even count it is the upper of the two middle
  // notes.
  std::nth_element(diatonic.begin(), diatonic.begin() + diatonic.size() / 2, diatonic.end());
  constexpr int kLowestTrebleMedian = 3 * 7 + 4;  // G3
  if (diatonic[diatonic.size() / 2] >= kLowestTrebleMedian) return Clef::Treble;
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
  // These point into the elements of the bar, so nothing may be added to them while the groups are
  // formed.
  SheetElement* open = nullptr;
  SheetElement* last = nullptr;
  Fraction written, span;
  auto close = [&] {
    if (open != nullptr) last->tupletStop = true;
    open = nullptr;
  };
  for (SheetElement& e : measure.elements) {
    // Key, tempo and text elements between the notes do not break a group.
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
      // A full group is as many of its first note's value, dots aside, as the ratio names. Three
      // to two starting on an 8th needs 3/8, which an 8th and a quarter fill with two notes.
      span = MakeFraction(e.tupletActual, int64_t{1} << e.valueLog2);
    }
    last = &e;
    written = written + ValueLength(e.valueLog2, e.dots);
    if (span <= written) close();
  }
  // A group that is still short at the end of the bar gets its closing bracket all the same.
  close();
}

// Marks the notes whose alteration the key and the bar so far would not give: accidentals as written,
// naturals where the key would mislead.
void MarkAccidentals(std::vector<SheetMeasure>& measures, KeyAlterations key) {
  for (SheetMeasure& m : measures) {
    // New for each bar and kept by step and octave, so a sharp on one F says nothing about the F
    // an octave higher.
    std::map<std::pair<int, int>, int8_t> inBar;
    for (SheetElement& e : m.elements) {
      if (e.kind == SheetElement::Kind::Key) {
        key = e.key;
        // From here on the new key decides, not the accidentals written before it.
        inBar.clear();
      }
      if (e.kind != SheetElement::Kind::Note) continue;
      std::pair<int, int> place{e.pitch.step, e.pitch.octave};
      auto found = inBar.find(place);
      int8_t expected = found != inBar.end() ? found->second : key.alter[e.pitch.step];
      // In C major, the bar F sharp, F sharp, F gets a sign on the first and a natural on the
      // third. A note tied over shows none, as it goes on from one already read.
      e.showAccidental = !e.tieStop && e.pitch.alter != expected;
      inBar[place] = e.pitch.alter;
    }
  }
}

// Puts the notes and rests into bars, splitting and tying them across bar lines of a meter.
class BarMaker {
 public:
  BarMaker(const Meter& meter, std::vector<std::string>& warnings) : meter_(meter), warnings_(warnings) {
    if (meter.beats > 0) barLength_ = MakeFraction(meter.beats, meter.beatType);
    // There is a bar from the start and CloseMeasure adds one behind it, so back() is valid
    // throughout.
    measures_.emplace_back();
  }

  // Held until the next note or rest, so that the direction lands in the bar where that one begins
  // and not at the end of the bar before.
  void Direction(SheetElement e) { pending_.push_back(std::move(e)); }

  /// The score played again: without a meter its first line is a bar of its own.
  void NewPass() { lastLine_ = 0; }

  void Place(const SheetElement& model, Fraction length, int actual, int normal, uint32_t line) {
    bool metered = meter_.beats > 0;
    // Without a meter, each score line that brings notes or rests makes a bar. The test for sound
    // keeps a line change from closing an empty one.
    if (!metered && line != lastLine_ && HasSound(measures_.back())) CloseMeasure();
    lastLine_ = line;
    for (SheetElement& d : pending_) measures_.back().elements.push_back(std::move(d));
    pending_.clear();
    bool first = true;
    while (Fraction{0, 1} < length) {
      Fraction piece = length;
      // In 3/4, a half note that starts after two quarters has only 1/4 left in the bar. It
      // becomes a quarter there and a second, tied quarter in the next bar.
      if (metered && barLength_ - position_ < piece) piece = barLength_ - position_;
      std::vector<Piece> pieces = PiecesOf(piece, actual, normal);
      if (pieces.empty()) {
        WrittenValue v = NearestValue(piece);
        pieces.push_back({v, 1, 1, ValueLength(v.valueLog2, v.dots)});
        ++splitsRounded_;
      }
      // The exact piece is taken off even when a rounded value was written, so the loop reaches
      // zero, while position_ follows what stands in the bar.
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
        // The tie goes on if more values follow in this piece or part of the note is left for the
        // next bar. Rests are split but never tied.
        e.tieStart = tied && (i + 1 < pieces.size() || Fraction{0, 1} < length);
        first = false;
        position_ = position_ + e.length;
        measures_.back().elements.push_back(std::move(e));
      }
      // Less or equal, because a rounded value can reach past the bar line.
      if (metered && barLength_ <= position_) CloseMeasure();
    }
  }

  std::vector<SheetMeasure> Finish() {
    measures_.back().length = position_;
    // When the last note fills its bar, an empty one has been opened behind it; it is dropped
    // unless it is the only one. Directions still waiting are added after this, so that they join
    // the last real bar.
    if (measures_.size() > 1 && measures_.back().elements.empty()) measures_.pop_back();
    for (SheetElement& d : pending_) measures_.back().elements.push_back(std::move(d));
    if (splitsRounded_ > 0)
      warnings_.push_back(std::to_string(splitsRounded_) +
                          " part(s) of notes across bar lines written as the nearest value");
    // The bars are moved out, so this may be called once.
    return std::move(measures_);
  }

 private:
  static bool HasSound(const SheetMeasure& m) {
    return std::any_of(m.elements.begin(), m.elements.end(), [](const SheetElement& e) { return IsSounding(e.kind); });
  }

  void CloseMeasure() {
    measures_.back().length = position_;
    measures_.emplace_back();
    position_ = Fraction{0, 1};
  }

  Meter meter_;
  std::vector<std::string>& warnings_;
  Fraction barLength_;
  Fraction position_;
  uint32_t lastLine_ = 0;
  uint64_t splitsRounded_ = 0;
  std::vector<SheetMeasure> measures_;
  std::vector<SheetElement> pending_;
};

bool IsUtf8Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the UTF-8 sequence at `at`, or 0 when the bytes there are not one.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  // The position must lie inside the text. ASCII also gives 0, so callers deal with it before they
  // ask.
  unsigned char c = static_cast<unsigned char>(text[at]);
  std::size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
  // The length is checked before the following bytes are read, so a sequence cut off by the end of
  // the text counts as none.
  if (c >= 0xF5 || length == 0 || at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if (!IsUtf8Continuation(static_cast<unsigned char>(text[at + i]))) return 0;
  unsigned char second = static_cast<unsigned char>(text[at + 1]);
  // These second bytes would spell a character longer than needed, half of a surrogate pair, or a
  // code above U+10FFFF.
  if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second >= 0xA0) || (c == 0xF0 && second < 0x90) ||
      (c == 0xF4 && second >= 0x90))
    return 0;
  return length;
}

}  // namespace

bool ParseMeter(std::string_view text, Meter& meter) {
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  int beats = 0, beatType = 0;
  const char* end = text.data() + slash;
  auto [p1, e1] = std::from_chars(text.data(), end, beats);
  auto [p2, e2] = std::from_chars(end + 1, text.data() + text.size(), beatType);
  // Both numbers must use up their whole side of the slash, so "3/4" passes while "3/4 " and "/4"
  // do not. On failure the meter passed in stays as it was.
  if (e1 != std::errc{} || p1 != end || e2 != std::errc{} || p2 != text.data() + text.size()) return false;
  if (beats < 1 || beats > 64 || beatType < 1 || beatType > 64 || !IsPowerOfTwo(beatType)) return false;
  meter = Meter{beats, beatType};
  return true;
}

bool TraditionalKey(const KeyAlterations& key, int& fifths) {
  static constexpr int kSharpOrder[] = {3, 0, 4, 1, 5, 2, 6};  // F C G D A E B
  int sharps = 0, flats = 0;
  for (int8_t a : key.alter) {
    sharps += a > 0;
    flats += a < 0;
  }
  // A signature that mixes sharps and flats has no place on the circle of fifths.
  if (sharps > 0 && flats > 0) return false;
  for (int i = 0; i < 7; ++i) {
    int sharpStep = kSharpOrder[i];
    int flatStep = kSharpOrder[6 - i];
    // The marked letters must be the first ones in their order. F and C sharp give 2 fifths; G
    // sharp alone fails at once, because F would have to come first.
    if (sharps > 0 && (key.alter[sharpStep] > 0) != (i < sharps)) return false;
    if (flats > 0 && (key.alter[flatStep] < 0) != (i < flats)) return false;
  }
  // Flats count as negative, and a key without marks gives 0.
  fifths = sharps > 0 ? sharps : -flats;
  return true;
}

std::vector<int> MarkedStepsInFifthsOrder(const KeyAlterations& key) {
  static constexpr int kSharpOrder[] = {3, 0, 4, 1, 5, 2, 6};
  std::vector<int> steps;
  for (int step : kSharpOrder)
    if (key.alter[step] > 0) steps.push_back(step);
  // Flats are added in the reverse order, from B to F, behind any sharps.
  for (int i = 6; i >= 0; --i)
    if (key.alter[kSharpOrder[i]] < 0) steps.push_back(kSharpOrder[i]);
  return steps;
}

std::string TextAsUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      // Control characters, line breaks and tabs among them, each become one space.
      out.push_back(' ');
      ++i;
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (std::size_t n = Utf8SequenceLength(text, i); n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      // A byte that belongs to no valid sequence is read as Latin-1 and written as two: E9 becomes
      // C3 A9.
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      ++i;
    }
  }
  return out;
}

SheetMusicExporter::SheetMusicExporter(const ExportOptions& options) {
  // A text that cannot be parsed leaves meter_ at its default, since ParseMeter writes only on
  // success.
  if (!options.meter.empty()) ParseMeter(options.meter, meter_);
}

// A pass of the score played again starts from its beginning: the events go back in the score.
void SheetMusicExporter::Add(Item item, ScorePosition at) {
  // An event at the same place as the one before is not a restart; the position has to go back.
  item.restart = at.line < last_.line || (at.line == last_.line && at.column < last_.column);
  last_ = at;
  items_.push_back(std::move(item));
}

void SheetMusicExporter::AddNote(const NoteEvent& e, SheetElement::Kind kind) {
  Item item;
  item.kind = kind;
  item.noteValue = e.noteValue;
  item.dotted = e.dotted;
  item.line = e.position.line;
  if (kind == SheetElement::Kind::Note) {
    item.pitch.step = StepOfLetter(e.letter);
    item.pitch.alter = AlterOf(e.sounding);
    // Octave 4 is the one without marks; marks and shifts are added to it. A result beyond the
    // staff's range is moved to the nearest end and counted for the warning in LayOut.
    int octave = 4 + e.octaveMarks + e.octaveShift;
    int clamped = std::clamp(octave, kLowestOctave, kHighestOctave);
    if (clamped != octave) ++octavesMoved_;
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
  // Shares the kind Text with score lines. This flag makes LayOut treat it as a pitch change, and
  // without scoreText it cannot become the title.
  item.referencePitch = true;
  item.hz = e.referencePitch;
  Add(std::move(item), e.position);
}

void SheetMusicExporter::KeySignatureMarked(const KeySignatureEvent& e) {
  Item item;
  item.kind = SheetElement::Kind::Key;
  item.step = StepOfLetter(e.letter);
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
  // The search stops at the first note or rest, so a text that comes later is never taken as the
  // title.
  for (std::size_t i = 0; i < items_.size() && titleAt == items_.size(); ++i) {
    if (items_[i].kind == SheetElement::Kind::Note || items_[i].kind == SheetElement::Kind::Rest) break;
    if (items_[i].kind == SheetElement::Kind::Text && items_[i].scoreText) titleAt = i;
  }
  if (titleAt < items_.size()) sheet.title = items_[titleAt].text;
  // Each setting exists twice, as it stands now and as the reader last saw it. Only a difference
  // between them is written.
  KeyAlterations key, shownKey;
  int16_t tempo = kStartTempo, shownTempo = kStartTempo;
  double pitch = kStartReferencePitch, shownPitch = kStartReferencePitch;
  bool started = false;
  BarMaker bars(meter_, warnings);
  // Rounded note values, counted by what was written and what it became.
  std::map<std::tuple<int, bool, int, int>, uint64_t> rounded;

  // Called just before a note or rest is placed, so several changes in a row give one direction,
  // and a change taken back in the meantime gives none.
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
      // Only the current values go back to the start, so the next note shows just those settings
      // in which the new pass differs from the end of the last.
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
        // Texts before the first note or rest belong above the music; later ones stand in the
        // bars.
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
          // What holds at the first note goes into the head of the sheet and counts as shown, so
          // flushChanges does not repeat it. The reference pitch has no place there and still
          // comes as a text.
          sheet.key = shownKey = key;
          sheet.tempo = MarkOf(tempo);
          shownTempo = tempo;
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
        // A plain note is 2 / 2n and a dotted one 3 / 2n, so value 4 with a dot gives 3/8.
        Fraction length = MakeFraction(item.dotted ? 3 : 2, 2 * n);
        int actual = 1, normal = 1;
        int64_t odd = OddPart(n);
        int64_t base = LargestPowerOfTwoAtMost(n);
        // Value 12 has the odd part 3 and becomes a triplet 8th, while 17 is beyond the largest
        // tuplet and becomes a 16th. A dot on the shortest value is rounded as well, because it
        // would need a value half as long.
        if (odd > kLargestTuplet || base > (int64_t{1} << kShortestValueLog2) ||
            (item.dotted && base == (int64_t{1} << kShortestValueLog2))) {
          WrittenValue v = NearestValue(length);
          ++rounded[{item.noteValue, item.dotted, v.valueLog2, v.dots}];
          length = ValueLength(v.valueLog2, v.dots);
        } else if (odd > 1) {
          actual = static_cast<int>(odd);
          normal = static_cast<int>(LargestPowerOfTwoAtMost(odd));
        }
        bars.Place(model, length, actual, normal, item.line);
        break;
      }
    }
  }
  // Without any note or rest, the head takes the settings as they stood at the end.
  if (!started) {
    sheet.key = key;
    sheet.tempo = MarkOf(tempo);
  }
  sheet.measures = bars.Finish();
  for (const auto& [what, count] : rounded) {
    auto [value, dotted, log2, dots] = what;
    warnings.push_back(std::to_string(count) + " note(s) of value " + std::to_string(value) + (dotted ? "." : "") +
                       " written as " + ValueName({log2, dots}) + " notes, the nearest value");
  }
  if (octavesMoved_ > 0)
    warnings.push_back(std::to_string(octavesMoved_) + " note(s) beyond octaves " + std::to_string(kLowestOctave) +
                       " to " + std::to_string(kHighestOctave) + " written at the nearest of them");
  // Groups are formed bar by bar, so no bracket crosses a bar line.
  for (SheetMeasure& m : sheet.measures) GroupTuplets(m);
  MarkAccidentals(sheet.measures, sheet.key);
  sheet.clef = ClefFor(sheet.measures);
  return sheet;
}

std::string SheetMusicExporter::Finish(std::vector<std::string>& warnings) { return Write(LayOut(warnings)); }

}  // namespace spieluhr
