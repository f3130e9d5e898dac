/*
 * Turns the tune's events into one line of RTTTL text. The event methods bring pitches into range
 * and gather the tones in order; durations wait until Finish, because they are measured against
 * the tempo in force at the first tone. Finish splits long pauses, picks the nearest durations,
 * chooses the defaults for the header and writes the notes. Cases of rounding and leaving out
 * gather in a tally, whose lines follow the warnings about the name.
 */
#include "export/rtttl_export.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "export/export_text.h"
#include "music/midi.h"
#include "music/pitch.h"
#include "music/tempo.h"

namespace spieluhr {

namespace {

constexpr int kLowestOctave = 4;
constexpr int kHighestOctave = 7;
constexpr std::array<int, 6> kDurations = {1, 2, 4, 8, 16, 32};
constexpr const char* kNames[12] = {"c", "c#", "d", "d#", "e", "f", "f#", "g", "g#", "a", "a#", "b"};
constexpr int kPause = -1;
// The tempos RTTTL players take: b=25 to b=900 quarters a minute.
constexpr int kSlowestBeats = 25;
constexpr int kFastestBeats = 900;

// A duration as RTTTL writes it: 1 to 32, and whether dotted.
struct Duration {
  int divisor = 4;
  bool dotted = false;
  double Ms(double wholeMs) const { return wholeMs / divisor * (dotted ? 1.5 : 1.0); }
};

// Tries each divisor plain and dotted and keeps the smallest error: 700 ms against a whole note of
// 2000 ms becomes a dotted quarter, 750 ms, closer than 500 or 1000. On a tie the candidate tried
// first stays.
Duration NearestDuration(double ms, double wholeMs) {
  Duration best;
  double bestError = INFINITY;
  for (int divisor : kDurations) {
    for (bool dotted : {false, true}) {
      Duration candidate{divisor, dotted};
      double error = std::fabs(candidate.Ms(wholeMs) - ms);
      if (error < bestError) {
        best = candidate;
        bestError = error;
      }
    }
  }
  return best;
}

// RTTTL names are short and plain: printable ASCII without the field separators.
std::string RtttlName(const std::string& wanted) {
  std::string name;
  for (char c : wanted) {
    if (c >= ' ' && c < 127 && c != ':' && c != ',') name += c;
  }
  return name;
}

// The map runs in ascending order and a later value must beat the count, so a tie goes to the
// smallest value. An empty map gives `otherwise`, as for the octaves of a tune of pauses.
template <typename T>
T MostCommon(const std::map<T, uint64_t>& counts, T otherwise) {
  T best = otherwise;
  uint64_t bestCount = 0;
  for (const auto& [value, count] : counts) {
    if (count > bestCount) {
      best = value;
      bestCount = count;
    }
  }
  return best;
}

}  // namespace

RtttlExporter::RtttlExporter(const ExportOptions& options) : options_(options) {}

void RtttlExporter::Note(const NoteEvent& note) {
  if (note.durationMs == 0) {
    tally_.Count("a note of 0 ms left out", note.position);
    return;
  }
  if (note.frequency <= kHighestInaudibleHz) {
    tally_.Count("a note that sounds as silence written as a pause", note.position);
    // The pause keeps the note's time, so the tones after it keep their place.
    tones_.push_back(Tone{note.durationMs, kPause, note.position});
    return;
  }
  int key = MidiPitchOfTone(note.frequency).key;
  // Key 60 is octave 4, so key 45 has octave 45 / 12 - 1 = 2 and is raised by 24 to 69. Whole
  // octaves leave the note's name as it was.
  int octave = key / 12 - 1;
  if (octave < kLowestOctave) {
    tally_.Count("a note below octave 4 moved up into it", note.position);
    key += 12 * (kLowestOctave - octave);
  } else if (octave > kHighestOctave) {
    tally_.Count("a note above octave 7 moved down into it", note.position);
    key -= 12 * (octave - kHighestOctave);
  }
  tones_.push_back(Tone{note.durationMs, key, note.position});
}

void RtttlExporter::Rest(const NoteEvent& rest) {
  if (rest.durationMs > 0) tones_.push_back(Tone{rest.durationMs, kPause, rest.position});
}

// Before the first tone the newest tempo decides b=. After it a change is only counted, and one
// that repeats the tempo in force not even that.
void RtttlExporter::TempoChanged(const TempoEvent& tempo) {
  if (!tones_.empty() && tempo.tempo != tempo_) {
    tally_.Count("a tempo change left out: RTTTL has one tempo, the notes after it take the nearest durations",
                 tempo.position);
  }
  tempo_ = tempo.tempo;
  if (tones_.empty()) firstTempo_ = tempo.tempo;
}

// Another pass begins at the start tempo, so it counts as a tempo change when the tones before it
// ended in another one.
void RtttlExporter::PassBegan(const PassEvent& pass) { TempoChanged({pass.atMs, ScorePosition{}, kStartTempo, false}); }

void RtttlExporter::TextLine(const TextLineEvent& text) { tally_.Count("a text line left out", text.position); }

std::string RtttlExporter::Finish(std::vector<std::string>& warnings) {
  // A copy, so the cases counted below stay out of the member and a second call would not count
  // them twice.
  RoundingTally tally = tally_;
  const int exactBeats = StatedQuartersPerMinute(firstTempo_);
  const int beats = std::clamp(exactBeats, kSlowestBeats, kFastestBeats);
  // Taken from the tempo written, not the score's own, so the durations suit what a player will
  // play.
  const double wholeMs = WholeNoteMs(beats);
  if (beats != exactBeats && !tones_.empty()) {
    tally.Count("the tempo of " + std::to_string(firstTempo_) + " ms per whole note written as b=" +
                    std::to_string(beats) + ", the " + (beats == kFastestBeats ? "fastest" : "slowest") +
                    " RTTTL players take; the notes take the nearest durations",
                tones_.front().where);
  } else if (firstTempo_ > 0 && !IsWholeQuartersPerMinute(firstTempo_) && !tones_.empty()) {
    tally.Count("the tempo of " + std::to_string(firstTempo_) +
                    " ms per whole note written as b=" + std::to_string(beats),
                tones_.front().where);
  }

  // Each tone at its nearest duration; a long pause as several, a note too long or short for any as the nearest.
  struct Written {
    int key;
    Duration duration;
  };
  std::vector<Written> written;
  written.reserve(tones_.size());
  const double longest = Duration{1, true}.Ms(wholeMs);
  for (const Tone& tone : tones_) {
    double left = tone.ms;
    // With a longest value of 3000 ms a pause of 7000 becomes two of 3000 and one of 1000. A note
    // is not split, because RTTTL has no ties and it would be struck again.
    while (tone.key == kPause && left > longest) {
      written.push_back(Written{kPause, Duration{1, true}});
      left -= longest;
    }
    Duration duration = NearestDuration(left, wholeMs);
    // Tones last whole milliseconds but RTTTL values need not: 1/32 of 2000 ms is 62.5. A
    // difference below 1 ms therefore gives no warning.
    if (std::fabs(duration.Ms(wholeMs) - left) >= 1.0) {
      tally.Count(tone.key == kPause ? "a rest written as the nearest RTTTL duration"
                                     : "a note written as the nearest RTTTL duration",
                  tone.where);
    }
    written.push_back(Written{tone.key, duration});
  }

  if (written.empty()) {
    warnings.push_back("a tune without notes written as one 1/32 pause: a ringtone needs one");
    written.push_back(Written{kPause, Duration{32, false}});
  }

  std::map<int, uint64_t> divisors;
  std::map<int, uint64_t> octaves;
  for (const Written& w : written) {
    ++divisors[w.duration.divisor];
    if (w.key != kPause) ++octaves[w.key / 12 - 1];
  }
  // The commonest divisor and octave go into the header, so notes that use them can leave them
  // out. Pauses count for the divisor but have no octave.
  const int defaultDivisor = MostCommon(divisors, 4);
  const int defaultOctave = MostCommon(octaves, 5);

  std::string wanted = options_.name;
  if (wanted.empty()) wanted = FileStem(options_.scoreName);
  if (wanted.empty()) wanted = FileStem(options_.outputPath);
  std::string name = RtttlName(wanted);
  // A ringtone must have a name.
  if (name.empty()) name = kRtttlFallbackName;
  if (name != wanted) warnings.push_back("the name '" + TextAsUtf8(wanted) + "' written as '" + name + "'");
  if (name.size() > kRtttlNameLength) {
    warnings.push_back("the name '" + name + "' cut to " + std::to_string(kRtttlNameLength) + " characters");
    name.resize(kRtttlNameLength);
  }

  std::string out = name + ":d=" + std::to_string(defaultDivisor) + ",o=" + std::to_string(defaultOctave) +
                    ",b=" + std::to_string(beats) + ":";
  // With d=8 and o=5 a dotted quarter on key 69 comes out as "4a4.": divisor, name, octave, dot.
  for (std::size_t i = 0; i < written.size(); ++i) {
    const Written& w = written[i];
    if (i > 0) out += ',';
    if (w.duration.divisor != defaultDivisor) out += std::to_string(w.duration.divisor);
    if (w.key == kPause) {
      out += 'p';
    } else {
      out += kNames[w.key % 12];
      int octave = w.key / 12 - 1;
      if (octave != defaultOctave) out += std::to_string(octave);
    }
    if (w.duration.dotted) out += '.';
  }
  out += '\n';
  tally.AppendTo(warnings);
  return out;
}

}  // namespace spieluhr
