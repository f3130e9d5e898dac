#include "import/bar_phase.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "import/stable_order.h"

namespace spieluhr {

namespace {

// Evidence this thin leaves the bars counted from the first note.
constexpr std::size_t kFewestOnBarLines = 8;
// The first bars tell where the bars fall: the notes of this many, and at most this many notes, are weighed.
constexpr uint64_t kBarsWeighed = 64;
constexpr std::size_t kMostNotesWeighed = 4096;
// Accents: where the note on the bar line is the loudest of its bar in this share of the bars, and in this
// share more than for any other place the bar line could stand, the player stressed the bars.
constexpr double kLeastAccent = 0.75;
constexpr double kLeastAccentLead = 0.15;
// Rhythm: another place for the bar lines must make the notes this much less syncopated, counted in
// steps of metric weight, and at most this share of the syncopation the bars from the first note give.
constexpr double kLeastSyncopationGain = 4.0;
constexpr double kMostSyncopationShare = 0.5;
// Rhythm is weighed only where this share of the onsets stand on the half beats: a live recording's
// onsets wander too far for it.
constexpr double kLeastOnGridShare = 0.75;
// A meter the file does not state asks for this many times the evidence.
constexpr double kUnstatedFactor = 3.0;

/// The metric grid of one bar: bar line, middle of the bar (in bars of four beats or more), beat, half beat.
struct MetricGrid {
  uint64_t bar = 1;
  uint64_t half = 0;  ///< 0 when the bar has no middle stronger than its other beats
  uint64_t beat = 1;
  uint64_t subdivision = 0;
  uint64_t tolerance = 0;  ///< an onset this close to a place stands on it

  /// The period of each level of weight, strongest first, with its weight; a period of 0 is no level.
  std::array<std::pair<uint64_t, int>, 4> Levels() const {
    return {{{bar, 4}, {half, 3}, {beat, 2}, {subdivision, 1}}};
  }

  /// The weight of the place `at` ticks after a bar line: 4 a bar line, 0 between the half beats.
  int WeightAt(uint64_t at) const {
    for (const auto& [period, weight] : Levels()) {
      if (period == 0) continue;
      uint64_t into = at % period;
      if (into <= tolerance || period - into <= tolerance) return weight;
    }
    return 0;
  }

  /// The greatest weight of a place strictly between `begin` and `end` (ticks after a bar line).
  int StrongestWithin(uint64_t begin, uint64_t end) const {
    for (const auto& [period, weight] : Levels()) {
      if (period == 0) continue;
      uint64_t next = (begin + tolerance) / period * period + period;
      if (next + tolerance < end) return weight;
    }
    return 0;
  }
};

std::optional<MetricGrid> GridOf(const MeterChange& meter, uint32_t ticksPerQuarter) {
  const uint64_t whole = 4ull * ticksPerQuarter;
  if (meter.numerator == 0 || meter.denominator == 0 || whole % meter.denominator != 0) return std::nullopt;
  const uint64_t unit = whole / meter.denominator;
  // 6/8, 9/8, 12/8: the beat is three of the meter's units.
  const bool compound = meter.numerator % 3 == 0 && meter.numerator > 3 && meter.denominator >= 8;
  MetricGrid grid;
  grid.bar = meter.numerator * unit;
  grid.beat = compound ? 3 * unit : unit;
  const uint64_t beats = grid.bar / grid.beat;
  if (beats >= 4 && beats % 2 == 0) grid.half = grid.bar / 2;
  grid.subdivision = compound ? unit : (unit % 2 == 0 ? unit / 2 : 0);
  const uint64_t finest = grid.subdivision != 0 ? grid.subdivision : grid.beat;
  grid.tolerance = std::min<uint64_t>(finest / 4, ticksPerQuarter / 16);
  return grid;
}

/// Notes of one voice that start together, as one onset.
struct Onset {
  uint64_t start = 0;
  uint64_t end = 0;  ///< where it stops sounding, or the next onset when the gap before it is slight
  uint8_t velocity = 0;
};

std::vector<std::vector<Onset>> OnsetsByVoice(std::vector<PhaseNote> notes, uint64_t tolerance, uint64_t gap) {
  SortStably(notes, [](const PhaseNote& a, const PhaseNote& b) {
    return a.voice != b.voice ? a.voice < b.voice : a.start < b.start;
  });
  std::vector<std::vector<Onset>> voices;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const PhaseNote& note = notes[i];
    if (i == 0 || note.voice != notes[i - 1].voice) voices.emplace_back();
    std::vector<Onset>& onsets = voices.back();
    if (!onsets.empty() && note.start <= onsets.back().start + tolerance) {
      onsets.back().end = std::max(onsets.back().end, note.end);
      onsets.back().velocity = std::max(onsets.back().velocity, note.velocity);
      continue;
    }
    onsets.push_back({note.start, note.end, note.velocity});
  }
  for (std::vector<Onset>& onsets : voices) {
    for (std::size_t i = 0; i + 1 < onsets.size(); ++i) {
      uint64_t next = onsets[i + 1].start;
      if (onsets[i].end > next || next - onsets[i].end < gap) onsets[i].end = next;
    }
  }
  return voices;
}

/// The share of the bars, for bar lines `phase` after `from`, that begin with an onset on the bar line
/// that is the loudest of the bar in its voice; nothing when too few bars begin with an onset.
std::optional<double> Accent(const std::vector<std::vector<Onset>>& voices, const MetricGrid& grid, uint64_t from,
                             uint64_t phase) {
  std::size_t spanned = 0, onLines = 0, accented = 0;
  for (const std::vector<Onset>& onsets : voices) {
    // A voice played at one loudness stresses nothing.
    if (std::all_of(onsets.begin(), onsets.end(), [&](const Onset& o) { return o.velocity == onsets[0].velocity; }))
      continue;
    auto barOf = [&](const Onset& onset) {
      return (onset.start + grid.bar - from - phase + grid.tolerance) / grid.bar;
    };
    // The bars from the first that begins with an onset: an upbeat before it has no bar line to stress.
    auto opening = std::find_if(onsets.begin(), onsets.end(),
                                [&](const Onset& o) { return grid.WeightAt(o.start + grid.bar - from - phase) == 4; });
    if (opening == onsets.end()) continue;
    spanned += barOf(onsets.back()) - barOf(*opening) + 1;
    // The bar the onset on the last bar line opened, its velocity, and whether it is still the loudest.
    std::optional<uint64_t> openBar;
    uint8_t onLine = 0;
    bool loudest = false;
    for (const Onset& onset : onsets) {
      uint64_t barIndex = barOf(onset);
      if (openBar && barIndex != *openBar) {
        accented += loudest;
        openBar.reset();
      }
      if (grid.WeightAt(onset.start + grid.bar - from - phase) == 4 && !openBar) {
        openBar = barIndex;
        onLine = onset.velocity;
        loudest = true;
        ++onLines;
      } else if (openBar && onset.velocity >= onLine) {
        loudest = false;
      }
    }
    if (openBar) accented += loudest;
  }
  if (onLines < kFewestOnBarLines) return std::nullopt;
  return static_cast<double>(accented) / static_cast<double>(spanned);
}

/// The syncopation of the notes for bar lines `phase` after `from`: each onset that sounds on over a
/// place of more weight than its own adds the difference.
double Syncopation(const std::vector<std::vector<Onset>>& voices, const MetricGrid& grid, uint64_t from,
                   uint64_t phase) {
  double total = 0;
  for (const std::vector<Onset>& onsets : voices) {
    for (const Onset& onset : onsets) {
      uint64_t at = onset.start + grid.bar - from - phase;
      int own = grid.WeightAt(at);
      int over = grid.StrongestWithin(at, at + std::min(onset.end - onset.start, grid.bar));
      if (over > own) total += over - own;
      // Sounding on over a place as strong as its own is half a step: a long note prefers a stronger place.
      if (over == own && over > 0) total += 0.5;
    }
  }
  return total;
}

/// The share of the onsets that stand on a half beat or a stronger place, for bar lines `phase` after `from`.
double OnGridShare(const std::vector<std::vector<Onset>>& voices, const MetricGrid& grid, uint64_t from,
                   uint64_t phase) {
  std::size_t all = 0, onGrid = 0;
  for (const std::vector<Onset>& onsets : voices) {
    for (const Onset& onset : onsets) {
      ++all;
      onGrid += grid.WeightAt(onset.start + grid.bar - from - phase) > 0;
    }
  }
  return all == 0 ? 0 : static_cast<double>(onGrid) / static_cast<double>(all);
}

}  // namespace

uint64_t PickupTicks(std::vector<PhaseNote> notes, const MeterChange& meter, uint32_t ticksPerQuarter, uint64_t from,
                     uint64_t to, bool stated, uint64_t presumed) {
  std::optional<MetricGrid> grid = GridOf(meter, ticksPerQuarter);
  if (!grid) return presumed;
  presumed %= grid->bar;
  to = std::min(to, from + kBarsWeighed * grid->bar);
  notes.erase(std::remove_if(notes.begin(), notes.end(),
                             [&](const PhaseNote& n) {
                               return n.start + grid->tolerance < from || n.start >= to || n.end <= n.start;
                             }),
              notes.end());
  if (notes.size() > kMostNotesWeighed) {
    std::nth_element(notes.begin(), notes.begin() + kMostNotesWeighed, notes.end(),
                     [](const PhaseNote& a, const PhaseNote& b) { return a.start < b.start; });
    notes.resize(kMostNotesWeighed);
  }
  const std::vector<std::vector<Onset>> voices = OnsetsByVoice(notes, grid->tolerance, ticksPerQuarter / 16);
  // The bar lines may stand on any place of half the finest level: a sixteenth into a bar of 4/4 or of 6/8.
  const uint64_t finest = grid->subdivision != 0 ? grid->subdivision : grid->beat;
  const uint64_t step = finest % 2 == 0 ? finest / 2 : finest;
  std::vector<uint64_t> phases;
  for (uint64_t phase = 0; phase < grid->bar; phase += step) phases.push_back(phase);
  if (presumed % step != 0) phases.push_back(presumed);
  const double demand = stated ? 1.0 : kUnstatedFactor;
  std::map<uint64_t, double> syncopation;
  for (uint64_t phase : phases) syncopation[phase] = Syncopation(voices, *grid, from, phase);
  const double own = syncopation[presumed];

  bool velocitiesVary = false;
  for (const PhaseNote& note : notes) velocitiesVary |= note.velocity != notes.front().velocity;
  if (velocitiesVary) {
    std::map<uint64_t, double> accents;
    for (uint64_t phase : phases) {
      if (std::optional<double> accent = Accent(voices, *grid, from, phase)) accents[phase] = *accent;
    }
    auto loudest = std::max_element(accents.begin(), accents.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; });
    // Accents the rhythm argues against are a groove's, not the bar's.
    if (loudest != accents.end() && loudest->second >= 1 - (1 - kLeastAccent) / demand &&
        syncopation[loudest->first] <= own) {
      double runnerUp = -1e9;
      for (const auto& [phase, accent] : accents) {
        if (phase != loudest->first) runnerUp = std::max(runnerUp, accent);
      }
      if (loudest->second - runnerUp >= kLeastAccentLead * demand) return loudest->first;
    }
  }

  auto least = std::min_element(syncopation.begin(), syncopation.end(),
                                [](const auto& a, const auto& b) { return a.second < b.second; });
  if (least->first == presumed || own - least->second < kLeastSyncopationGain * demand ||
      least->second > own * kMostSyncopationShare / demand ||
      OnGridShare(voices, *grid, from, least->first) < kLeastOnGridShare)
    return presumed;
  return least->first;
}

}  // namespace spieluhr
