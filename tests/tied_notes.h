#pragma once
// Played tones compared with a source's onsets: tied pieces of one note count as that note, and one
// tempo scale may stand for the whole tune.

#include <cmath>
#include <cstddef>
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

}  // namespace spieluhr::testing
