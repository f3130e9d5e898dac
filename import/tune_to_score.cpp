#include "import/tune_to_score.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>

#include "import/stable_order.h"
#include "music/letters.h"
#include "music/spelling.h"
#include "music/tempo.h"
#include "score/notes.h"
#include "score/player_state.h"

namespace spieluhr {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr int kLongestTempo = 32767;  // the tempo is a signed 16-bit number
constexpr int kLargestNoteValue = 32767;
// A longer note or rest is written in pieces, each of which one note value at one tempo can hold.
constexpr int64_t kLongestPieceMs = 32000;
// Sources on a fractional millisecond grid may be this far off; one on whole milliseconds is met exactly.
constexpr double kFractionalToleranceMs = 3.0;
// Beyond a day a file is broken or hostile; the pieces of its endless notes would have no end either.
constexpr double kLongestTuneMs = 24 * 3600 * 1000.0;
constexpr int kBarsPerLine = 4;
// A tempo this far off the source's is not heard; one that makes the values exact is chosen within it.
constexpr double kTempoLatitude = 0.01;
// Tied pieces of a length go down to this note value and no further, and are at most this many.
constexpr int kSmallestPieceValue = 1024;
constexpr std::size_t kMostPieces = 8;
// The player plays each piece in whole ms, rounded down: where a length's pieces, played, end further than
// this from where the source's ends at the tempo written, a length a few of the smallest steps longer or
// shorter is written instead, so that no rounding adds up over a tune.
constexpr double kLargestPlayedStrayMs = 1.0;
constexpr int kMostRespellingSteps = 4;
// Choosing the tempo: a ms further from the source's tempo weighs as much as this many ms of stray.
constexpr double kStrayMsPerTempoStep = 0.05;
constexpr std::size_t kLongestLine = 76;
// A tempo slower than the tempo command holds counts its values in halves of the whole note, or
// quarters, ..., at most this many halvings.
constexpr int kMostHalvings = 16;

/// The frequency a spelt note with `marks` octave marks under the octave shift `shift` plays on `pitches`, as the
/// player works it out, or nothing when it wraps, is silent or would stop the tune.
std::optional<uint16_t> ReachableHz(const std::array<uint16_t, kBSharpIndex + 1>& pitches, const Spelling& spelling,
                                    int marks, int shift) {
  uint32_t hz = pitches[static_cast<std::size_t>(PitchIndex(spelling))];
  for (int octaves : {marks, shift}) {
    if (octaves >= 16 || octaves <= -16) return std::nullopt;
    hz = octaves >= 0 ? hz << octaves : hz >> -octaves;
    // Above 16 bits the frequency wraps.
    if (hz > 0xFFFF) return std::nullopt;
  }
  // 18 Hz and less is silence, and 1 Hz would stop the tune.
  if (hz <= kHighestInaudibleHz) return std::nullopt;
  return static_cast<uint16_t>(hz);
}

/// How often the whole note is halved so that, for a tempo of `wholeMs`, the unit the values count fits
/// the tempo command: 0 for every tempo of up to 32767 ms the whole note; 2 for a quarter of 30 s.
int HalvingsFor(double wholeMs) {
  int halvings = 0;
  while (halvings < kMostHalvings && wholeMs / static_cast<double>(int64_t{1} << halvings) > kLongestTempo) ++halvings;
  return halvings;
}

/// A note value and a dot: the length is tempo div value, and half of that again with the dot.
struct NoteValue {
  int value = 4;
  bool dotted = false;
};

int64_t DurationMs(int tempo, NoteValue v) {
  int64_t length = tempo / v.value;
  return v.dotted ? length + length / 2 : length;
}

/// The length of `v` in whole notes.
Fraction LengthOf(NoteValue v) { return v.dotted ? MakeFraction(3, 2 * v.value) : MakeFraction(1, v.value); }

/// The plain lengths that `dotted` turns into `ms`: d + d div 2 = ms.
std::vector<int64_t> UndottedLengths(int64_t ms, bool dotted) {
  if (!dotted) return {ms};
  std::vector<int64_t> lengths;
  for (int64_t d = ms * 2 / 3; d <= ms * 2 / 3 + 2; ++d) {
    if (d > 0 && d + d / 2 == ms) lengths.push_back(d);
  }
  return lengths;
}

// Powers of two read best, then the triplet values.
int Plainness(int value) {
  if ((value & (value - 1)) == 0) return 0;
  if (value % 3 == 0 && ((value / 3) & (value / 3 - 1)) == 0) return 1;
  return 2;
}

/// The note value a length of `ticks` has in a tune of `wholeTicks` to the whole note, if it has one.
std::optional<NoteValue> NominalValue(uint64_t ticks, uint64_t wholeTicks) {
  if (ticks == 0) return std::nullopt;
  if (wholeTicks % ticks == 0 && wholeTicks / ticks <= 1024)
    return NoteValue{static_cast<int>(wholeTicks / ticks), false};
  if (3 * wholeTicks % (2 * ticks) == 0 && 3 * wholeTicks / (2 * ticks) <= 1024)
    return NoteValue{static_cast<int>(3 * wholeTicks / (2 * ticks)), true};
  return std::nullopt;
}

// A ms of onset error weighs as much as this much tempo away from the source's.
constexpr double kTempoPerMsOfError = 20.0;

/// The tempo at which `v` lands within the tolerance (`errorAt` gives how far off it lands), as near
/// the source's tempo `wanted` and as near the exact time as can be, if there is one in range.
template <typename ErrorAt>
std::optional<int> TempoFor(NoteValue v, int64_t ms, double wanted, double tolerance, ErrorAt errorAt) {
  std::optional<int> best;
  double bestCost = 0;
  for (int64_t length = std::max<int64_t>(1, ms - 4); length <= ms + 4; ++length) {
    for (int64_t undotted : UndottedLengths(length, v.dotted)) {
      int64_t low = undotted * v.value;
      int64_t high = std::min<int64_t>(low + v.value - 1, kLongestTempo);
      if (low > kLongestTempo) continue;
      int tempo = static_cast<int>(std::clamp<int64_t>(std::llround(wanted), low, high));
      double error = std::abs(errorAt(tempo, v));
      if (error > tolerance + 1e-9) continue;
      double cost = std::abs(tempo - wanted) + kTempoPerMsOfError * error;
      if (!best || cost < bestCost) {
        best = tempo;
        bestCost = cost;
      }
    }
  }
  return best;
}

/// Ticks to milliseconds through the tempo map.
class TempoMap {
 public:
  explicit TempoMap(const ImportedTune& tune) : ticksPerQuarter_(std::max<uint32_t>(1, tune.ticksPerQuarter)) {
    segments_.push_back({0, 0.0, kMidiDefaultQuarterMicroseconds});
    for (const TempoChange& change : tune.tempos) {
      if (change.microsecondsPerQuarter == 0) continue;
      Segment& last = segments_.back();
      if (change.tick <= last.tick) {
        last.microsecondsPerQuarter = change.microsecondsPerQuarter;
        continue;
      }
      // The same tempo again is no change: one tempo, one value chosen for it.
      if (change.microsecondsPerQuarter == last.microsecondsPerQuarter) continue;
      segments_.push_back({change.tick, MsAt(change.tick), change.microsecondsPerQuarter});
    }
  }

  double MsAt(uint64_t tick) const {
    auto after = std::upper_bound(segments_.begin(), segments_.end(), tick,
                                  [](uint64_t t, const Segment& s) { return t < s.tick; });
    const Segment& s = *(after - 1);
    return s.ms + static_cast<double>(tick - s.tick) * s.microsecondsPerQuarter / (1000.0 * ticksPerQuarter_);
  }

  /// The last tick in [from, to) that is no later than `ms`; MsAt(from) is at most `ms`.
  uint64_t LastTickBefore(double ms, uint64_t from, uint64_t to) const {
    while (to - from > 1) {
      uint64_t middle = from + (to - from) / 2;
      (MsAt(middle) <= ms ? from : to) = middle;
    }
    return from;
  }

  /// The whole note in ms at `tick`.
  double WholeMsAt(uint64_t tick) const {
    auto after = std::upper_bound(segments_.begin(), segments_.end(), tick,
                                  [](uint64_t t, const Segment& s) { return t < s.tick; });
    return WholeNoteMsOfQuarterMicroseconds((after - 1)->microsecondsPerQuarter);
  }

  std::size_t Segments() const { return segments_.size(); }

  /// The tempo of segment `index`, in microseconds a quarter.
  uint32_t QuarterMicroseconds(std::size_t index) const { return segments_[index].microsecondsPerQuarter; }

  /// The first tick of segment `index`.
  uint64_t SegmentTick(std::size_t index) const { return segments_[index].tick; }

  /// Index of the segment in force at `tick`: a new one means a tempo change.
  std::size_t SegmentAt(uint64_t tick) const {
    return static_cast<std::size_t>(std::upper_bound(segments_.begin(), segments_.end(), tick,
                                                     [](uint64_t t, const Segment& s) { return t < s.tick; }) -
                                    segments_.begin() - 1);
  }

 private:
  struct Segment {
    uint64_t tick;
    double ms;
    uint32_t microsecondsPerQuarter;
  };
  uint32_t ticksPerQuarter_;
  std::vector<Segment> segments_;
};

/// A note or a rest of the score, in the source's ticks.
struct Item {
  uint64_t start = 0;
  uint64_t end = 0;
  const ImportedNote* note = nullptr;  ///< null for a rest
  bool continued = false;              ///< the rest of a note that began before a change of tempo
};

std::vector<Item> ItemsOf(const ImportedTune& tune) {
  std::vector<Item> items;
  uint64_t at = 0;
  for (const ImportedNote& note : tune.notes) {
    uint64_t start = std::max(note.startTick, at);
    uint64_t end = note.startTick + note.lengthTick;
    if (end <= start) continue;
    if (start > at) items.push_back({at, start, nullptr});
    items.push_back({start, end, &note});
    at = end;
  }
  if (tune.endTick > at) items.push_back({at, tune.endTick, nullptr});
  return items;
}

/// The note values a length of whole notes is written in: one where one value holds it, else tied
/// pieces, longest first, of the way below; what no value holds is left over. Quintuplet and
/// septuplet values only when `fiveAndSeven`.
std::vector<NoteValue> PiecesOf(Fraction length, bool fiveAndSeven, Fraction& leftOver) {
  struct Candidate {
    Fraction length;
    NoteValue value;
    int kind;  ///< index into kTupletFactors
  };
  // The odd factor of each kind of value: 2^k, 3·2^k, 5·2^k, 7·2^k.
  static constexpr std::array<int, 4> kTupletFactors = {1, 3, 5, 7};
  static const std::vector<Candidate> kCandidates = [] {
    std::vector<Candidate> all;
    for (int value = 1; value <= kSmallestPieceValue; value *= 2) {
      for (int kind = 0; kind < static_cast<int>(kTupletFactors.size()); ++kind) {
        int v = kTupletFactors[static_cast<std::size_t>(kind)] * value;
        if (v > kSmallestPieceValue) continue;
        all.push_back({MakeFraction(1, v), NoteValue{v, false}, kind});
        // A dotted triplet value is a plain one.
        if (kind != 1) all.push_back({MakeFraction(3, 2 * v), NoteValue{v, true}, kind});
      }
    }
    SortStably(all, [](const Candidate& a, const Candidate& b) { return b.length < a.length; });
    return all;
  }();
  const int kinds = fiveAndSeven ? static_cast<int>(kTupletFactors.size()) : 2;
  auto greedy = [&](int kind, Fraction& rest) {
    std::vector<NoteValue> pieces;
    rest = length;
    while (Fraction{} < rest && pieces.size() < kMostPieces) {
      auto fits = std::find_if(kCandidates.begin(), kCandidates.end(), [&](const Candidate& c) {
        return (kind < 0 ? c.kind < kinds : c.kind == kind) && c.length <= rest;
      });
      if (fits == kCandidates.end()) break;
      pieces.push_back(fits->value);
      rest = rest - fits->length;
    }
    return pieces;
  };
  for (const Candidate& c : kCandidates) {
    if (c.kind < kinds && c.length == length) {
      leftOver = Fraction{};
      return {c.value};
    }
  }
  // Whole notes tied: as many as the length holds, and the rest in pieces.
  std::vector<NoteValue> pieces;
  while (MakeFraction(1, 1) < length) {
    pieces.push_back(NoteValue{1, false});
    length = length - MakeFraction(1, 1);
  }
  // Of the ways that write the length whole (one kind of value: plain, triplet, quintuplet,
  // septuplet; two pieces of any kinds; mixed values), the one with no piece under a 64th where one
  // has none, then the fewest pieces, in that order; when none does, mixed values.
  const Fraction sixtyFourth = MakeFraction(1, 64);
  std::vector<std::vector<NoteValue>> ways;
  for (int kind = 0; kind < kinds; ++kind) {
    std::vector<NoteValue> ofKind = greedy(kind, leftOver);
    if (leftOver == Fraction{}) ways.push_back(std::move(ofKind));
  }
  std::optional<std::pair<Candidate, Candidate>> pair;
  for (const Candidate& longer : kCandidates) {
    if (longer.kind >= kinds || !(longer.length < length)) continue;
    Fraction shorter = length - longer.length;
    if (longer.length < shorter) break;
    auto match = std::find_if(kCandidates.begin(), kCandidates.end(),
                              [&](const Candidate& c) { return c.kind < kinds && c.length == shorter; });
    if (match != kCandidates.end() && (!pair || pair->second.length < match->length)) pair = {{longer, *match}};
  }
  if (pair) ways.push_back({pair->first.value, pair->second.value});
  std::vector<NoteValue> mixed = greedy(-1, leftOver);
  if (leftOver == Fraction{}) ways.push_back(mixed);
  auto rank = [&](const std::vector<NoteValue>& way) {
    bool tiny = !way.empty() && LengthOf(way.back()) < sixtyFourth;
    return std::make_pair(tiny, way.size());
  };
  const std::vector<NoteValue>* best = nullptr;
  for (const std::vector<NoteValue>& way : ways) {
    if (best == nullptr || rank(way) < rank(*best)) best = &way;
  }
  if (best != nullptr) leftOver = Fraction{};
  const std::vector<NoteValue>& chosen = best != nullptr ? *best : mixed;
  pieces.insert(pieces.end(), chosen.begin(), chosen.end());
  return pieces;
}

/// How hard pieces are to read: a piece under a 64th first, then how many there are.
std::pair<bool, std::size_t> Clumsiness(const std::vector<NoteValue>& pieces) {
  bool tiny = std::any_of(pieces.begin(), pieces.end(),
                          [](const NoteValue& v) { return v.dotted ? 2 * v.value > 3 * 64 : v.value > 64; });
  return {tiny, pieces.size()};
}

/// A tempo that a tempo of the source may be written with.
struct TempoChoice {
  int tempo = 0;
  double cost = 0;     ///< how far the pieces stray from one steady pace, and the tempo from the source's
  bool exact = false;  ///< every value in use lasts whole ms at it
};

/// The tempos within 1 % of `wanted` at which the pieces, played one after another, keep one steady pace
/// that is also within 1 %, slowest first; none stray where every value divides the tempo.
std::vector<TempoChoice> TempoChoicesNear(double wanted, const std::vector<NoteValue>& pieces) {
  int low = static_cast<int>(std::ceil(wanted * (1 - kTempoLatitude)));
  int high = static_cast<int>(std::floor(wanted * (1 + kTempoLatitude)));
  int nearest = static_cast<int>(std::clamp<long long>(std::llround(wanted), 1, kLongestTempo));
  low = std::clamp(low, 1, nearest);
  high = std::clamp(high, nearest, kLongestTempo);
  double wholes = 0;
  for (const NoteValue& v : pieces) wholes += (v.dotted ? 1.5 : 1.0) / v.value;
  std::vector<TempoChoice> choices;
  for (int tempo = low; tempo <= high; ++tempo) {
    double played = 0;
    for (const NoteValue& v : pieces) played += static_cast<double>(DurationMs(tempo, v));
    double pace = wholes > 0 ? played / wholes : tempo;
    if (std::abs(pace / wanted - 1) > kTempoLatitude) continue;
    double at = 0, position = 0, furthest = 0;
    for (const NoteValue& v : pieces) {
      at += static_cast<double>(DurationMs(tempo, v));
      position += (v.dotted ? 1.5 : 1.0) / v.value;
      furthest = std::max(furthest, std::abs(at - pace * position));
    }
    // Below the stray, values that last whole ms at the tempo itself read best: `lost` is their part of a ms.
    double lost = pieces.empty() ? 0 : (tempo * wholes - played) / static_cast<double>(pieces.size());
    choices.push_back(
        {tempo, furthest + lost + std::abs(tempo - wanted) * kStrayMsPerTempoStep, furthest + lost < 1e-6});
  }
  return choices;
}

/// Of `choices` for a tempo of `wanted`, the one that strays least; of equals the slowest. The nearest
/// tempo where there is none.
TempoChoice CheapestOf(const std::vector<TempoChoice>& choices, double wanted) {
  std::optional<TempoChoice> best;
  for (const TempoChoice& choice : choices) {
    if (!best || choice.cost < best->cost - 1e-9) best = choice;
  }
  return best.value_or(TempoChoice{static_cast<int>(std::clamp<long long>(std::llround(wanted), 1, kLongestTempo))});
}

/// The tempo written for each of the source's tempos (`wanted`, with the `choices` of each). A lone tempo
/// takes its cheapest. Several take, each of its exact choices or its cheapest where that is not exact, the
/// set whose scales (written over wanted) lie closest together, so that one scale holds the whole tune
/// wherever it can; of equals the cheapest.
std::vector<int> TemposTogether(const std::vector<double>& wanted,
                                const std::vector<std::vector<TempoChoice>>& choices) {
  struct Option {
    double scale;
    TempoChoice choice;
    std::size_t of;  ///< index into wanted
  };
  std::vector<int> chosen;
  std::vector<Option> options;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    TempoChoice cheapest = CheapestOf(choices[i], wanted[i]);
    chosen.push_back(cheapest.tempo);
    for (const TempoChoice& choice : choices[i]) {
      if (choice.exact) options.push_back({choice.tempo / wanted[i], choice, i});
    }
    if (!cheapest.exact) options.push_back({cheapest.tempo / wanted[i], cheapest, i});
  }
  if (wanted.size() < 2) return chosen;
  SortStably(options, [](const Option& a, const Option& b) { return a.scale < b.scale; });
  // Each option in turn as the lowest scale: the narrowest window above it that holds an option of every
  // tempo, and in it the cheapest option of each.
  std::optional<std::pair<double, double>> best;  // width and cost
  for (std::size_t low = 0; low < options.size(); ++low) {
    std::vector<bool> held(wanted.size(), false);
    std::size_t heldCount = 0, high = low;
    for (; high < options.size() && heldCount < wanted.size(); ++high) {
      if (!held[options[high].of]) {
        held[options[high].of] = true;
        ++heldCount;
      }
    }
    if (heldCount < wanted.size()) break;
    double width = options[high - 1].scale - options[low].scale;
    std::vector<std::optional<TempoChoice>> cheapest(wanted.size());
    for (std::size_t i = low; i < options.size() && options[i].scale <= options[low].scale + width + 1e-12; ++i) {
      std::optional<TempoChoice>& of = cheapest[options[i].of];
      if (!of || options[i].choice.cost < of->cost - 1e-9) of = options[i].choice;
    }
    double cost = 0;
    for (const std::optional<TempoChoice>& of : cheapest) cost += of->cost;
    if (!best || width < best->first - 1e-12 || (width <= best->first + 1e-12 && cost < best->second - 1e-9)) {
      best = {width, cost};
      for (std::size_t i = 0; i < wanted.size(); ++i) chosen[i] = cheapest[i]->tempo;
    }
  }
  return chosen;
}

/// A text as a text line: one line, and a first letter that no command takes.
std::string TextLine(std::string_view text) {
  std::string line;
  for (unsigned char c : text) line += c < ' ' || c == 127 ? ' ' : static_cast<char>(c);
  std::size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  line = line.substr(first, line.find_last_not_of(' ') - first + 1);
  // After the mark, E, H, D, B and # are commands.
  if (std::string_view("EeHhDdBb#").find(line[0]) != std::string_view::npos) line = "- " + line;
  return "% " + line;
}

class Writer {
 public:
  Writer(const ImportedTune& tune, std::vector<ImportWarning>& warnings, Timing rule)
      : tune_(tune),
        warnings_(warnings),
        map_(tune),
        wholeTicks_(4ull * std::max<uint32_t>(1, tune.ticksPerQuarter)),
        rule_(rule) {}

  std::string Write(ScoreTiming* timing) {
    std::vector<Item> items = CutAtADay(ItemsOf(tune_));
    tolerance_ = OnWholeMilliseconds(items) ? 0.0 : kFractionalToleranceMs;
    if (rule_ == Timing::Readable) {
      items = SplitAtTempoChanges(items);
      PlanPieces(items);
    }
    for (const std::string* text : {&tune_.title, &tune_.composer, &tune_.origin}) TextAlone(*text);
    for (const ImportedText& text : tune_.texts) {
      if (!text.lyric) TextAlone(text.text);
    }
    TextsUpTo(0);
    // The tempo line goes here once the first note has settled it.
    std::size_t tempoLine = out_.size();
    keys_ = tune_.keys;
    SortStably(keys_, [](const KeyChange& a, const KeyChange& b) { return a.tick < b.tick; });
    PitchesUpTo(0);
    KeysUpTo(0);
    Flush();
    StartBars();
    pendingTempo_ = SegmentTempo(0);
    std::size_t segment = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Item& item = items[i];
      TextsUpTo(item.start);
      PitchesUpTo(item.start);
      KeysUpTo(item.start);
      std::size_t now = map_.SegmentAt(item.start);
      if (now != segment) {
        segment = now;
        pendingTempo_ = SegmentTempo(item.start);
      }
      Bars(item.start);
      if (rule_ == Timing::Readable) {
        WritePieces(item, pieces_[i]);
      } else {
        WriteItem(item);
      }
    }
    TextsUpTo(UINT64_MAX);
    Flush();
    out_ += "%E";
    out_ += kLineEnd;
    out_.insert(tempoLine, "%D" + std::to_string(firstTempo_.value_or(SegmentTempo(0))) + std::string(kLineEnd));
    Tally(tooLow_, "note", "below what the octave marks reach, moved up by octaves");
    Tally(tooHigh_, "note", "above what the octave marks reach, moved down by octaves");
    Tally(tooShort_, "note", "shorter than a millisecond left out");
    Tally(split_, "note", "longer than 32 seconds written as repeated notes");
    if (timing != nullptr) {
      timing->largestOnsetErrorMs = largestError_;
      timing->meanOnsetErrorMs = onsets_ == 0 ? 0 : errorSum_ / static_cast<double>(onsets_);
      timing->tempoCommands = tempoCommands_ + 1;
    }
    return out_;
  }

 private:
  struct Counted {
    uint64_t count = 0;
    SourcePlace first;
  };

  void Count(Counted& counted, const ImportedNote& note) {
    if (counted.count++ == 0) counted.first = note.place;
  }

  void Tally(const Counted& counted, const char* what, const char* fate) {
    if (counted.count == 0) return;
    warnings_.push_back(
        {counted.first, std::to_string(counted.count) + " " + what + (counted.count == 1 ? " " : "s ") + fate});
  }

  bool OnWholeMilliseconds(const std::vector<Item>& items) const {
    for (const Item& item : items) {
      double ms = map_.MsAt(item.end);
      if (std::abs(ms - std::round(ms)) > 1e-6) return false;
    }
    return true;
  }

  // Beyond a day the tune stops; the item that crosses the cut-off keeps what comes before it.
  std::vector<Item> CutAtADay(std::vector<Item> items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      Item& item = items[i];
      if (map_.MsAt(item.end) <= kLongestTuneMs) continue;
      warnings_.push_back(
          {item.note != nullptr ? item.note->place : SourcePlace{}, "the tune is cut off after 24 hours"});
      bool keeps = map_.MsAt(item.start) < kLongestTuneMs;
      if (keeps) item.end = map_.LastTickBefore(kLongestTuneMs, item.start, item.end);
      items.resize(keeps ? i + 1 : i);
      break;
    }
    return items;
  }

  // A note across a change of tempo is tied pieces, each at its own tempo.
  std::vector<Item> SplitAtTempoChanges(const std::vector<Item>& items) const {
    std::vector<Item> split;
    for (Item item : items) {
      for (std::size_t segment = map_.SegmentAt(item.start) + 1; segment < map_.Segments(); ++segment) {
        uint64_t change = map_.SegmentTick(segment);
        if (change >= item.end) break;
        Item before = item;
        before.end = change;
        split.push_back(before);
        item.start = change;
        item.continued = true;
      }
      split.push_back(item);
    }
    return split;
  }

  // The pieces of every item, each length measured from where the pieces before it ended so that
  // nothing left over adds up; and for every tempo of the source the one that makes most pieces exact.
  // A tempo slower than the tempo command holds is written with values of a shorter unit.
  void PlanPieces(const std::vector<Item>& items) {
    std::map<std::size_t, std::vector<NoteValue>> bySegment;
    std::map<std::size_t, SourcePlace> firstNotes;
    Fraction written;
    for (const Item& item : items) {
      std::size_t segment = map_.SegmentAt(item.start);
      if (item.note != nullptr) firstNotes.emplace(segment, item.note->place);
      int64_t units = int64_t{1} << HalvingsFor(map_.WholeMsAt(map_.SegmentTick(segment)));
      Fraction end = MakeFraction(static_cast<int64_t>(item.end), static_cast<int64_t>(wholeTicks_));
      Fraction leftOver;
      std::vector<NoteValue> pieces =
          written < end ? PiecesOf((end - written) * MakeFraction(units, 1), tune_.fiveAndSevenTuplets, leftOver)
                        : std::vector<NoteValue>{};
      // The few ticks an item before left over, which no value holds, go with this one when it writes as
      // cleanly with them; else they wait for a later one, so that no rest takes a piece under a 64th for
      // them and no note a piece more.
      Fraction start = MakeFraction(static_cast<int64_t>(item.start), static_cast<int64_t>(wholeTicks_));
      if (written < start) {
        std::vector<NoteValue> own =
            PiecesOf((end - start) * MakeFraction(units, 1), tune_.fiveAndSevenTuplets, leftOver);
        if (Clumsiness(own) < Clumsiness(pieces)) pieces = std::move(own);
      }
      std::vector<NoteValue>& inSegment = bySegment[segment];
      for (const NoteValue& v : pieces) {
        inSegment.push_back(v);
        written = written + (v.dotted ? MakeFraction(3, 2 * v.value * units) : MakeFraction(1, v.value * units));
      }
      pieces_.push_back(std::move(pieces));
    }
    // One value for each tempo of the source, also where it comes back, chosen with the others.
    std::map<uint32_t, std::vector<NoteValue>> byTempo;
    for (const auto& [segment, inSegment] : bySegment) {
      double wholeMs = map_.WholeMsAt(map_.SegmentTick(segment));
      auto first = firstNotes.find(segment);
      if (wholeMs < 0.5 && first != firstNotes.end()) {
        warnings_.push_back({first->second, "tempo faster than a whole note a millisecond: written as %D1"});
      }
      std::vector<NoteValue>& ofTempo = byTempo[map_.QuarterMicroseconds(segment)];
      ofTempo.insert(ofTempo.end(), inSegment.begin(), inSegment.end());
    }
    std::vector<double> wanted;
    std::vector<std::vector<TempoChoice>> choices;
    for (const auto& [microsecondsPerQuarter, ofTempo] : byTempo) {
      double wholeMs = WholeNoteMsOfQuarterMicroseconds(microsecondsPerQuarter);
      wanted.push_back(wholeMs / static_cast<double>(int64_t{1} << HalvingsFor(wholeMs)));
      choices.push_back(TempoChoicesNear(wanted.back(), ofTempo));
    }
    std::vector<int> tempos = TemposTogether(wanted, choices);
    for (const auto& [segment, inSegment] : bySegment) {
      auto tempo = byTempo.find(map_.QuarterMicroseconds(segment));
      readableTempos_[segment] = tempos[static_cast<std::size_t>(std::distance(byTempo.begin(), tempo))];
    }
  }

  int SegmentTempo(uint64_t tick) const {
    if (rule_ == Timing::Readable) {
      auto chosen = readableTempos_.find(map_.SegmentAt(tick));
      if (chosen != readableTempos_.end()) return chosen->second;
    }
    return BaseTempo(tick);
  }

  void WritePieces(const Item& item, const std::vector<NoteValue>& pieces) {
    // The source's time at the tempo written: where this item's pieces should end when played; an item
    // too short for a piece leaves its time to the next.
    double wholeMs = map_.WholeMsAt(item.start);
    double scale = pendingTempo_.value_or(tempo_) * static_cast<double>(int64_t{1} << HalvingsFor(wholeMs)) / wholeMs;
    sourceEndMs_ += (map_.MsAt(item.end) - map_.MsAt(item.start)) * scale;
    if (pieces.empty()) {
      if (item.note != nullptr) Count(tooShort_, *item.note);
      return;
    }
    if (item.note != nullptr && !item.continued) {
      double error = std::abs(static_cast<double>(playedMs_) - map_.MsAt(item.start));
      largestError_ = std::max(largestError_, error);
      errorSum_ += error;
      ++onsets_;
    }
    std::string name = item.note != nullptr ? NoteName(*item.note) : "p";
    UseTempo(pendingTempo_.value_or(tempo_));
    const std::vector<NoteValue> played =
        NearestPlayed(pieces, sourceEndMs_ - static_cast<double>(playedMs_), item.note != nullptr);
    int64_t ms = 0;
    for (const NoteValue& v : played) ms += DurationMs(tempo_, v);
    if (ms == 0) {
      if (item.note != nullptr) Count(tooShort_, *item.note);
      return;
    }
    for (const NoteValue& v : played) {
      Token(name + std::to_string(v.value) + (v.dotted ? "." : ""));
      playedMs_ += DurationMs(tempo_, v);
    }
  }

  // The pieces whose played end lands nearest `wantedMs` from here: `pieces` while they land within
  // kLargestPlayedStrayMs, else those of a length a few 768ths or 1024ths off theirs: within the stray
  // without a piece under a 64th where `pieces` have none, else the nearest; of equals the plainest, then
  // the length nearest theirs. A rest takes a piece under a 64th only where `pieces` have one.
  std::vector<NoteValue> NearestPlayed(const std::vector<NoteValue>& pieces, double wantedMs, bool note) const {
    auto strayOf = [&](const std::vector<NoteValue>& way) {
      int64_t ms = 0;
      for (const NoteValue& v : way) ms += DurationMs(tempo_, v);
      return std::abs(static_cast<double>(ms) - wantedMs);
    };
    if (strayOf(pieces) <= kLargestPlayedStrayMs) return pieces;
    Fraction length;
    for (const NoteValue& v : pieces) length = length + LengthOf(v);
    const double lengthWholes = static_cast<double>(length.num) / static_cast<double>(length.den);
    const bool hadTiny = Clumsiness(pieces).first;
    auto rank = [&](const std::vector<NoteValue>& way, Fraction of) {
      double stray = strayOf(way);
      bool addsTiny = Clumsiness(way).first && !hadTiny;
      double off = std::abs(static_cast<double>(of.num) / static_cast<double>(of.den) - lengthWholes);
      return std::make_tuple(stray > kLargestPlayedStrayMs, addsTiny, stray, Clumsiness(way), off);
    };
    std::vector<NoteValue> best = pieces;
    auto bestRank = rank(pieces, length);
    for (int64_t grid : {int64_t{768}, int64_t{kSmallestPieceValue}}) {
      int64_t nearest = length.num * grid / length.den;
      for (int64_t steps = std::max<int64_t>(1, nearest - kMostRespellingSteps);
           steps <= nearest + kMostRespellingSteps + 1; ++steps) {
        Fraction other = MakeFraction(steps, grid);
        Fraction leftOver;
        std::vector<NoteValue> way = PiecesOf(other, tune_.fiveAndSevenTuplets, leftOver);
        if (way.empty() || !(leftOver == Fraction{}) || (!note && Clumsiness(way).first && !hadTiny) ||
            std::any_of(way.begin(), way.end(), [&](NoteValue v) { return DurationMs(tempo_, v) == 0; }))
          continue;
        auto wayRank = rank(way, other);
        if (wayRank < bestRank) {
          best = std::move(way);
          bestRank = wayRank;
        }
      }
    }
    return best;
  }

  int BaseTempo(uint64_t tick) const {
    return static_cast<int>(std::clamp<long long>(std::llround(map_.WholeMsAt(tick)), 1, kLongestTempo));
  }

  void Flush() {
    if (line_.empty()) return;
    out_ += line_;
    out_ += kLineEnd;
    line_.clear();
    barsOnLine_ = 0;
  }

  // A text line once: the same text again (a name in every track) is left out.
  void TextAlone(std::string_view text) {
    std::string line = TextLine(text);
    if (line.empty() || !textsWritten_.insert(line).second) return;
    Flush();
    out_ += line;
    out_ += kLineEnd;
  }

  void Token(std::string_view token) {
    if (line_.size() > 2 * kLongestLine) Flush();
    if (!line_.empty()) line_ += ' ';
    line_ += token;
  }

  // The first tempo heads the score; a later one stands before the note it is for.
  void UseTempo(int tempo) {
    if (!firstTempo_) {
      firstTempo_ = tempo;
    } else if (tempo != tempo_) {
      Token("%D" + std::to_string(tempo));
      ++tempoCommands_;
    }
    tempo_ = tempo;
    pendingTempo_.reset();
  }

  // The lyrics up to `tick`, each a line of its own where it is sung.
  void TextsUpTo(uint64_t tick) {
    for (; nextText_ < tune_.texts.size() && tune_.texts[nextText_].tick <= tick; ++nextText_) {
      const ImportedText& text = tune_.texts[nextText_];
      std::string line = TextLine(text.text);
      if (!text.lyric || line.empty()) continue;
      Flush();
      out_ += line;
      out_ += kLineEnd;
    }
  }

  // The reference pitch in force at `tick`, as "%H" reads it back: a whole number, 16 bits wrapped.
  void PitchesUpTo(uint64_t tick) {
    double hz = referencePitch_;
    for (; nextPitch_ < tune_.referencePitches.size() && tune_.referencePitches[nextPitch_].tick <= tick; ++nextPitch_)
      hz = tune_.referencePitches[nextPitch_].hz;
    if (hz == referencePitch_) return;
    referencePitch_ = hz;
    pitches_ = PitchTableFor(hz);
    Token("%H" + std::to_string(static_cast<uint16_t>(std::lround(hz))));
  }

  // The marks a key asks for that are not already in force; a mark can change but never go.
  void KeysUpTo(uint64_t tick) {
    while (nextKey_ < keys_.size() && keys_[nextKey_].tick <= tick) {
      key_ = keys_[nextKey_++];
      std::array<int, 7> wanted = KeyAccidentals(key_.fifths);
      const LetterOrder& order = key_.fifths >= 0 ? kSharpOrder : kFlatOrder;
      for (int letter : order) {
        int& mark = marks_[static_cast<std::size_t>(letter)];
        int want = wanted[static_cast<std::size_t>(letter)];
        if (want == 0 || want == mark) continue;
        mark = want;
        Token(std::string(want > 0 ? "%#" : "%B") + LetterAt(letter));
      }
    }
  }

  void StartBars() {
    meters_ = tune_.meters;
    SortStably(meters_, [](const MeterChange& a, const MeterChange& b) { return a.tick < b.tick; });
    barLength_ = wholeTicks_;
    while (nextMeter_ < meters_.size() && meters_[nextMeter_].tick == 0)
      barLength_ = BarTicks(meters_[nextMeter_++], wholeTicks_);
    // An upbeat is a bar of its own, shorter than the meter's.
    barEnd_ = tune_.pickupTicks > 0 && tune_.pickupTicks < barLength_ ? tune_.pickupTicks : barLength_;
  }

  // Before an item: a blank between bars, and a new line every few bars and after a section.
  void Bars(uint64_t tick) {
    bool crossed = false, sectionEnded = false;
    for (; nextSectionEnd_ < tune_.sectionEnds.size() && tune_.sectionEnds[nextSectionEnd_] <= tick; ++nextSectionEnd_)
      sectionEnded = true;
    // The source's own bar lines, where it has them.
    for (; nextBarLine_ < tune_.barLines.size() && tune_.barLines[nextBarLine_] <= tick; ++nextBarLine_) crossed = true;
    while (tune_.barLines.empty()) {
      uint64_t meterTick = nextMeter_ < meters_.size() ? meters_[nextMeter_].tick : UINT64_MAX;
      if (meterTick <= tick) {
        // A meter change starts a bar, also in the middle of one.
        if (meterTick > barStart_) crossed = true;
        barStart_ = meterTick;
        barLength_ = BarTicks(meters_[nextMeter_++], wholeTicks_);
        barEnd_ = barStart_ + barLength_;
        continue;
      }
      if (tick >= barEnd_) {
        barStart_ = barEnd_ + (tick - barEnd_) / barLength_ * barLength_;
        barEnd_ = barStart_ + barLength_;
        crossed = true;
      }
      break;
    }
    if (!crossed || line_.empty()) return;
    ++barsOnLine_;
    if (sectionEnded || barsOnLine_ >= kBarsPerLine || line_.size() > kLongestLine) {
      Flush();
    } else {
      line_ += ' ';
    }
  }

  void WriteItem(const Item& item) {
    itemTick_ = item.start;
    double exactEnd = map_.MsAt(item.end);
    double exactStart = map_.MsAt(item.start);
    if (item.note != nullptr) {
      double error = std::abs(static_cast<double>(playedMs_) - exactStart);
      largestError_ = std::max(largestError_, error);
      errorSum_ += error;
      ++onsets_;
    }
    int64_t wanted = std::llround(exactEnd) - playedMs_;
    if (wanted <= 0) {
      if (item.note != nullptr) Count(tooShort_, *item.note);
      return;
    }
    std::string name = item.note != nullptr ? NoteName(*item.note) : "p";
    std::optional<NoteValue> nominal = NominalValue(item.end - item.start, wholeTicks_);
    if (wanted > kLongestPieceMs) {
      if (item.note != nullptr) Count(split_, *item.note);
      nominal.reset();
      while (std::llround(exactEnd) - playedMs_ > kLongestPieceMs)
        Piece(name, std::nullopt, kLongestPieceMs, static_cast<double>(playedMs_ + kLongestPieceMs));
      // The pieces may each land a little off: the last one catches up with the source.
      wanted = std::llround(exactEnd) - playedMs_;
    }
    Piece(name, nominal, wanted, exactEnd);
  }

  // One note value: the one the source's length has, at the tempo in force when it lands close
  // enough, else at a tempo where it lands exactly; failing that another value at the tempo in
  // force, else a plain value at the tempo nearest the source's that makes it exact.
  void Piece(const std::string& name, std::optional<NoteValue> nominal, int64_t ms, double exactEnd) {
    auto errorAt = [&](int tempo, NoteValue v) {
      return static_cast<double>(playedMs_ + DurationMs(tempo, v)) - exactEnd;
    };
    auto fits = [&](int tempo, NoteValue v) {
      return DurationMs(tempo, v) > 0 && std::abs(errorAt(tempo, v)) <= tolerance_ + 1e-9;
    };
    double sourceTempo = map_.WholeMsAt(itemTick_);
    int tempo = pendingTempo_.value_or(tempo_);
    std::optional<NoteValue> chosen;
    if (nominal && fits(tempo, *nominal)) {
      chosen = nominal;
    } else if (nominal) {
      if (std::optional<int> exact = TempoFor(*nominal, ms, sourceTempo, tolerance_, errorAt)) {
        tempo = *exact;
        chosen = nominal;
      }
    }
    if (!chosen) chosen = ValueAt(tempo, ms, fits);
    if (!chosen) {
      double best = 0;
      for (int value : {1, 2, 4, 8, 16, 32, 64, 3, 6, 12, 24, 48}) {
        for (bool dotted : {false, true}) {
          std::optional<int> exact = TempoFor(NoteValue{value, dotted}, ms, sourceTempo, tolerance_, errorAt);
          if (!exact) continue;
          double distance = std::abs(*exact - sourceTempo);
          if (!chosen || distance < best) {
            chosen = NoteValue{value, dotted};
            tempo = *exact;
            best = distance;
          }
        }
      }
    }
    if (!chosen) {
      // Nothing lands within the tolerance: a whole note at a tempo of the length itself.
      chosen = NoteValue{1, false};
      tempo = static_cast<int>(std::clamp<int64_t>(ms, 1, kLongestTempo));
    }
    UseTempo(tempo);
    Token(name + std::to_string(chosen->value) + (chosen->dotted ? "." : ""));
    playedMs_ += DurationMs(tempo, *chosen);
  }

  // A value that lasts `ms` at `tempo`, or lands within the tolerance; the plainest, undotted first.
  template <typename Fits>
  std::optional<NoteValue> ValueAt(int tempo, int64_t ms, Fits fits) const {
    std::optional<NoteValue> best;
    int bestPlainness = 99;
    auto consider = [&](int64_t value, bool dotted) {
      if (value < 1 || value > kLargestNoteValue) return;
      NoteValue v{static_cast<int>(value), dotted};
      if (!fits(tempo, v)) return;
      int plainness = Plainness(v.value) * 2 + (dotted ? 1 : 0);
      if (plainness < bestPlainness) {
        best = v;
        bestPlainness = plainness;
      }
    };
    for (bool dotted : {false, true}) {
      for (int64_t length : UndottedLengths(ms, dotted)) {
        // Exactly: tempo div value = length for every value in (tempo / (length + 1), tempo / length].
        int64_t lowest = tempo / (length + 1) + 1;
        int64_t highest = std::min<int64_t>(tempo / length, lowest + 64);
        for (int64_t value = lowest; value <= highest; ++value) consider(value, dotted);
        consider(tempo / length + 1, dotted);
        consider(tempo / length, dotted);
      }
    }
    return best;
  }

  std::string NoteName(const ImportedNote& note) {
    Spelling spelling = note.spelling;
    if (LetterIndex(spelling.letter) > 6 || spelling.accidental < -1 || spelling.accidental > 1)
      spelling = SpellFromKey(note.key, key_.fifths, key_.minor);
    // B sharp is written "h" under a sharp mark only; without one it is the c above.
    if (spelling.letter == 'h' && spelling.accidental > 0 && marks_[6] != 1) spelling = Spelling{'c', 0};
    int letter = LetterIndex(spelling.letter);
    int offset = note.key - (kLetterKeys[static_cast<std::size_t>(letter)] + spelling.accidental);
    int octaves = offset >= 0 ? offset / 12 : -((-offset + 11) / 12);
    int marks = octaves - note.octaveShift;
    uint16_t entry = pitches_[static_cast<std::size_t>(PitchIndex(spelling))];
    if (!ReachableHz(pitches_, spelling, marks, note.octaveShift)) {
      bool low = entry * std::ldexp(1.0, octaves) <= kHighestInaudibleHz;
      Count(low ? tooLow_ : tooHigh_, note);
      // An entry of 0 (at a reference pitch near 0) or a shift of 16 octaves no marks bring back.
      for (int step = 0; step < 32 && !ReachableHz(pitches_, spelling, marks, note.octaveShift); ++step)
        marks += low ? 1 : -1;
    }
    ShiftOctavesTo(note.octaveShift);
    std::string name(1, spelling.letter);
    if (spelling.accidental != marks_[static_cast<std::size_t>(letter)]) {
      constexpr std::array<std::string_view, 7> kFlats = {"ces", "des", "es", "fes", "ges", "as", "b"};
      if (spelling.accidental == 0) {
        name += ':';
      } else if (spelling.accidental > 0) {
        name += "is";
      } else {
        name = kFlats[static_cast<std::size_t>(letter)];
      }
    }
    name += marks > 0 ? std::string(static_cast<std::size_t>(marks), '\'')
                      : std::string(static_cast<std::size_t>(-marks), ',');
    return name;
  }

  // "+" or "-" for each octave the shift in force moves to `shift`.
  void ShiftOctavesTo(int shift) {
    for (; octaveShift_ < shift; ++octaveShift_) Token("+");
    for (; octaveShift_ > shift; --octaveShift_) Token("-");
  }

  const ImportedTune& tune_;
  std::vector<ImportWarning>& warnings_;
  TempoMap map_;
  uint64_t wholeTicks_;
  Timing rule_;
  std::vector<std::vector<NoteValue>> pieces_;  ///< by item, for the readable timing
  std::map<std::size_t, int> readableTempos_;   ///< by segment of the source's tempo map
  double tolerance_ = 0;
  std::string out_;
  std::string line_;
  int barsOnLine_ = 0;
  int tempo_ = 0;                    ///< in force in the score written so far
  std::optional<int> pendingTempo_;  ///< the source's new tempo, for the next note
  std::optional<int> firstTempo_;
  int64_t playedMs_ = 0;
  double sourceEndMs_ = 0;  ///< where the source's items so far end, at the tempos written
  uint64_t itemTick_ = 0;
  int octaveShift_ = 0;  ///< the "+"/"-" shift written so far
  std::size_t nextPitch_ = 0;
  double referencePitch_ = kConcertA;
  std::array<uint16_t, kBSharpIndex + 1> pitches_ = PitchTableFor(kConcertA);
  std::vector<KeyChange> keys_;
  std::size_t nextKey_ = 0;
  KeyChange key_;
  std::array<int, 7> marks_{};  ///< the key signature marks written, by letter index: -1 flat, 0 none, +1 sharp
  std::size_t nextText_ = 0;
  std::set<std::string> textsWritten_;  ///< the text lines at the head of the score
  std::size_t nextBarLine_ = 0;
  std::size_t nextSectionEnd_ = 0;
  std::vector<MeterChange> meters_;
  std::size_t nextMeter_ = 0;
  uint64_t barStart_ = 0;
  uint64_t barEnd_ = 1;  ///< where the bar that began at barStart_ ends: after barLength_, or the upbeat's end
  uint64_t barLength_ = 1;
  Counted tooLow_, tooHigh_, tooShort_, split_;
  double largestError_ = 0;
  double errorSum_ = 0;
  uint64_t onsets_ = 0;
  uint64_t tempoCommands_ = 0;
};

}  // namespace

std::string WriteScore(const ImportedTune& tune, std::vector<ImportWarning>& warnings, ScoreTiming* timing,
                       Timing rule) {
  return Writer(tune, warnings, rule).Write(timing);
}

}  // namespace spieluhr
