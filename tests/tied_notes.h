#pragma once
// Played tones compared with a source's onsets: tied pieces of one note count as that note, and one
// tempo scale may stand for the whole tune.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "tests/fakes/recording_device.h"

namespace spieluhr::testing {

/// A tone that goes on with the pitch before, where the source has no onset within 5 ms of its start (or
/// one within 5 ms of its end too, where the next tone starts: a short last piece), joins the tone before
/// it; the source's onsets are scaled as the last note matched after the first second is.
inline std::vector<RecordedTone> TiedNotes(const std::vector<RecordedTone>& tones,
                                           const std::vector<double>& onsetsMs) {
  std::vector<RecordedTone> notes;
  std::size_t next = 0;
  // First guess: the last onsets of both, the last note's being the latest of its tied pieces (a short
  // last piece aside) that is no further off than a tempo may be; else 1.
  double guess = 1.0;
  for (std::size_t last = tones.size(); last-- > 0 && !onsetsMs.empty() && onsetsMs.back() > 0;) {
    double ratio = static_cast<double>(tones[last].startMs) / onsetsMs.back();
    if (tones[last].lengthMs >= 10 && std::abs(ratio - 1.0) <= 0.01) {
      guess = ratio;
      break;
    }
    if (last == 0 || tones[last - 1].hz != tones[last].hz ||
        tones[last - 1].startMs + tones[last - 1].lengthMs != tones[last].startMs)
      break;
  }
  double scale = guess;
  for (std::size_t i = 0; i < tones.size(); ++i) {
    const RecordedTone& tone = tones[i];
    double start = static_cast<double>(tone.startMs);
    while (next < onsetsMs.size() && onsetsMs[next] * scale < start - 5.0) ++next;
    bool onset = next < onsetsMs.size() && std::abs(onsetsMs[next] * scale - start) <= 5.0;
    bool endsAtOnset = onset && i + 1 < tones.size() && tones[i + 1].startMs == tone.startMs + tone.lengthMs &&
                       std::abs(onsetsMs[next] * scale - static_cast<double>(tones[i + 1].startMs)) <= 5.0;
    if ((!onset || endsAtOnset) && !notes.empty() && notes.back().hz == tone.hz &&
        notes.back().startMs + notes.back().lengthMs == tone.startMs) {
      notes.back().lengthMs += tone.lengthMs;
      continue;
    }
    if (onset && onsetsMs[next] > 1000) scale = start / onsetsMs[next];
    notes.push_back(tone);
    if (onset) ++next;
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
