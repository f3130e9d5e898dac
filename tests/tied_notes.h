#pragma once
// Played tones compared with a source's notes: tied pieces of one note count as that note, and one
// tempo scale may stand for the whole tune.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "music/midi.h"
#include "music/pitch.h"
#include "tests/fakes/recording_device.h"

namespace spieluhr::testing {

/// A note of the source the tones are held against.
struct SourceNote {
  double ms;  ///< its onset
  int key;    ///< its MIDI key
};

/// The MIDI key nearest to what the tone sounds.
inline int KeyOf(const RecordedTone& tone) { return NearestMidiPitch(PcTimerHz(tone.hz)).key; }

/// How the tones part into the source's notes at one scale of the source's onsets.
struct Parting {
  double cost = 0;           ///< the sum of the distances of the notes' onsets from the source's, in ms
  std::vector<bool> begins;  ///< for each tone: a note begins with it, else it is a tied piece
};

/// The parting at `scale` whose onsets lie nearest the source's, each note begun by a tone of its key and
/// the tones after it that go on with its pitch without a gap its tied pieces; none where there is none.
inline std::optional<Parting> PartInto(const std::vector<RecordedTone>& tones, const std::vector<SourceNote>& source,
                                       double scale) {
  const std::size_t n = tones.size(), k = source.size();
  if (k == 0 || n < k) return std::nullopt;
  constexpr double kNone = std::numeric_limits<double>::infinity();
  // cost[j]: the least cost with the tones so far parted into notes 0..j; begun: how tone i came to note j.
  std::vector<double> cost(k, kNone), next(k);
  std::vector<bool> begun(n * k);
  for (std::size_t i = 0; i < n; ++i) {
    const bool goesOn =
        i > 0 && tones[i - 1].hz == tones[i].hz && tones[i - 1].startMs + tones[i - 1].lengthMs == tones[i].startMs;
    const int key = KeyOf(tones[i]);
    for (std::size_t j = 0; j < k; ++j) {
      next[j] = kNone;
      if (source[j].key != key) continue;
      double before = i == 0 ? (j == 0 ? 0.0 : kNone) : (j > 0 ? cost[j - 1] : kNone);
      double begin = before + std::abs(static_cast<double>(tones[i].startMs) - source[j].ms * scale);
      double tied = goesOn ? cost[j] : kNone;
      begun[i * k + j] = begin <= tied;
      next[j] = std::min(begin, tied);
    }
    cost.swap(next);
  }
  if (std::isinf(cost[k - 1])) return std::nullopt;
  Parting parting{cost[k - 1], std::vector<bool>(n)};
  for (std::size_t i = n, j = k - 1; i-- > 0;) {
    parting.begins[i] = begun[i * k + j];
    if (parting.begins[i] && j > 0) --j;
  }
  return parting;
}

/// The tones as the source's notes, parted as `PartInto` does at the scale within 1 % that brings the
/// onsets nearest; where no parting fits, every run of one pitch without a gap as one note.
inline std::vector<RecordedTone> TiedNotes(const std::vector<RecordedTone>& tones,
                                           const std::vector<SourceNote>& source) {
  std::optional<Parting> best;
  for (int step = 0; step <= 200; ++step) {
    // 1, then ever further off on either side in steps of 0.01 %, so that of equals the nearest wins.
    double scale = 1.0 + (step % 2 == 0 ? 1 : -1) * ((step + 1) / 2) * 1e-4;
    std::optional<Parting> parting = PartInto(tones, source, scale);
    if (parting && (!best || parting->cost < best->cost)) best = std::move(parting);
  }
  std::vector<RecordedTone> notes;
  for (std::size_t i = 0; i < tones.size(); ++i) {
    const RecordedTone& tone = tones[i];
    bool tied = best ? !best->begins[i]
                     : !notes.empty() && notes.back().hz == tone.hz &&
                           notes.back().startMs + notes.back().lengthMs == tone.startMs;
    if (tied) {
      notes.back().lengthMs += tone.lengthMs;
    } else {
      notes.push_back(tone);
    }
  }
  return notes;
}

/// The one scale of the source's onsets that brings them nearest the notes' (least squares); 1 without onsets.
inline double OnsetScale(const std::vector<RecordedTone>& notes, const std::vector<double>& onsetsMs) {
  double across = 0, square = 0;
  for (std::size_t i = 0; i < notes.size() && i < onsetsMs.size(); ++i) {
    across += static_cast<double>(notes[i].startMs) * onsetsMs[i];
    square += onsetsMs[i] * onsetsMs[i];
  }
  return square > 0 ? across / square : 1.0;
}

/// A tempo of the source, in force from `startMs` on.
struct SourceTempo {
  double startMs = 0;
  uint32_t microsecondsPerQuarter = 0;
};

/// The source's onsets as played with one scale for each tempo of the source (`tempos` in order, the first
/// in force from the start): each stretch at one tempo lasts its scale times as long, and the next begins
/// where it ends. The scales are those that bring the onsets nearest the notes' (least squares), measured
/// from the same point as both; a tempo no onset reaches keeps 1. `scales` gets each tempo's.
inline std::vector<double> OnsetsAtScalePerTempo(const std::vector<RecordedTone>& notes,
                                                 const std::vector<double>& onsetsMs,
                                                 const std::vector<SourceTempo>& tempos,
                                                 std::map<uint32_t, double>& scales) {
  std::map<uint32_t, std::size_t> index;
  for (const SourceTempo& tempo : tempos) index.emplace(tempo.microsecondsPerQuarter, index.size());
  const std::size_t count = index.size();
  // The time each onset lies after the point both are measured from, at each tempo.
  std::vector<std::vector<double>> spent(onsetsMs.size(), std::vector<double>(count, 0.0));
  for (std::size_t i = 0; i < onsetsMs.size(); ++i) {
    for (std::size_t t = 0; t < tempos.size(); ++t) {
      double from = std::max(0.0, tempos[t].startMs);
      double to = std::min(onsetsMs[i], t + 1 < tempos.size() ? tempos[t + 1].startMs : onsetsMs[i]);
      if (to > from) spent[i][index[tempos[t].microsecondsPerQuarter]] += to - from;
    }
  }
  // The normal equations, solved by elimination over the tempos the onsets reach.
  std::vector<std::vector<double>> system(count, std::vector<double>(count + 1, 0.0));
  for (std::size_t i = 0; i < onsetsMs.size() && i < notes.size(); ++i) {
    for (std::size_t a = 0; a < count; ++a) {
      for (std::size_t b = 0; b < count; ++b) system[a][b] += spent[i][a] * spent[i][b];
      system[a][count] += spent[i][a] * static_cast<double>(notes[i].startMs);
    }
  }
  std::vector<std::size_t> reached;
  for (std::size_t a = 0; a < count; ++a) {
    if (system[a][a] > 0) reached.push_back(a);
  }
  for (std::size_t k = 0; k < reached.size(); ++k) {
    std::size_t pivot = k;
    for (std::size_t r = k + 1; r < reached.size(); ++r) {
      if (std::abs(system[reached[r]][reached[k]]) > std::abs(system[reached[pivot]][reached[k]])) pivot = r;
    }
    std::swap(system[reached[k]], system[reached[pivot]]);
    for (std::size_t r = 0; r < reached.size(); ++r) {
      if (r == k || system[reached[k]][reached[k]] == 0) continue;
      double factor = system[reached[r]][reached[k]] / system[reached[k]][reached[k]];
      for (std::size_t c = 0; c <= count; ++c) system[reached[r]][c] -= factor * system[reached[k]][c];
    }
  }
  std::vector<double> scale(count, 1.0);
  for (std::size_t a : reached) {
    if (system[a][a] != 0) scale[a] = system[a][count] / system[a][a];
  }
  scales.clear();
  for (const auto& [microseconds, at] : index) scales[microseconds] = scale[at];
  std::vector<double> played;
  for (const std::vector<double>& times : spent) {
    double ms = 0;
    for (std::size_t a = 0; a < count; ++a) ms += scale[a] * times[a];
    played.push_back(ms);
  }
  return played;
}

}  // namespace spieluhr::testing
