#pragma once
// Played tones compared with a source's onsets: tied pieces of one note count as that note, and one
// tempo scale may stand for the whole tune.

#include <cmath>
#include <cstddef>
#include <vector>

#include "tests/fakes/recording_device.h"

namespace spieluhr::testing {

/// A tone that goes on with the pitch before, where the source has no onset within 5 ms, joins the tone
/// before it; the source's onsets are scaled as the last note matched after the first second is.
inline std::vector<RecordedTone> TiedNotes(const std::vector<RecordedTone>& tones,
                                           const std::vector<double>& onsetsMs) {
  std::vector<RecordedTone> notes;
  std::size_t next = 0;
  // First guess: the last onsets of both, unless the last note is in tied pieces and the guess is
  // further off than a tempo may be.
  double guess = tones.empty() || onsetsMs.empty() || onsetsMs.back() <= 0
                     ? 1.0
                     : static_cast<double>(tones.back().startMs) / onsetsMs.back();
  if (std::abs(guess - 1.0) > 0.01) guess = 1.0;
  double scale = guess;
  for (const RecordedTone& tone : tones) {
    double start = static_cast<double>(tone.startMs);
    while (next < onsetsMs.size() && onsetsMs[next] * scale < start - 5.0) ++next;
    bool onset = next < onsetsMs.size() && std::abs(onsetsMs[next] * scale - start) <= 5.0;
    if (onset && onsetsMs[next] > 1000) scale = start / onsetsMs[next];
    if (!onset && !notes.empty() && notes.back().hz == tone.hz &&
        notes.back().startMs + notes.back().lengthMs == tone.startMs) {
      notes.back().lengthMs += tone.lengthMs;
      continue;
    }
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
