// Imports generated Standard MIDI Files of growing size (a melody with chords,
// an accompaniment, drums and a tempo change every few bars) and writes each
// as a score; prints the time of both steps and the onset errors of the score.
//   bench/import_bench [NOTES]   default 100000 notes in the largest file

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "import/midi_import.h"
#include "import/tune_to_score.h"
#include "tests/smf_builder.h"

namespace {

using spieluhr::testing::Smf;
using spieluhr::testing::SmfTrack;

// About four fifths of the notes in the melody track, the rest in the bass and drums.
std::string MakeFile(int notes) {
  SmfTrack conductor;
  SmfTrack melody;
  SmfTrack bass;
  SmfTrack drums;
  const uint32_t lengths[] = {120, 120, 240, 60, 60, 360, 120, 480, 80, 80, 80, 240};
  uint32_t sinceTempo = 0;
  uint32_t bassDue = 0;
  uint32_t drumDue = 0;
  unsigned seed = 1;
  for (int i = 0; i < notes * 4 / 5; ++i) {
    seed = seed * 1103515245 + 12345;
    uint32_t length = lengths[(seed >> 16) % 12];
    uint8_t key = static_cast<uint8_t>(60 + (seed >> 8) % 24);
    if (i % 7 == 0) {
      melody.Event(0, {0x90, key, 90}).Event(0, {0x90, static_cast<uint8_t>(key - 4), 80});
      melody.Event(length, {0x80, key, 0}).Event(0, {0x80, static_cast<uint8_t>(key - 4), 0});
    } else {
      melody.Note(0, length, key);
    }
    sinceTempo += length;
    if (sinceTempo >= 4 * 1920) {
      conductor.Tempo(sinceTempo, 400000 + (seed >> 4) % 200000);
      sinceTempo = 0;
    }
    bassDue += length;
    drumDue += length;
    if (bassDue >= 960) {
      bass.Note(0, bassDue, static_cast<uint8_t>(36 + (seed >> 12) % 12), 2);
      bassDue = 0;
    }
    if (drumDue >= 1920) {
      drums.Note(0, drumDue, 36, 10);
      drumDue = 0;
    }
  }
  return Smf(1, 480, {conductor.End(), melody.End(), bass.End(), drums.End()});
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char* argv[]) {
  int largest = argc > 1 ? std::atoi(argv[1]) : 100000;
  std::printf("%9s %9s %10s %10s %10s %12s %10s %10s\n", "notes", "bytes", "import ms", "write ms", "total ms",
              "ms/100k notes", "max err ms", "mean err");
  for (int notes : {largest / 8, largest / 4, largest / 2, largest, largest * 2}) {
    std::string file = MakeFile(notes);
    double best[2] = {1e9, 1e9};
    spieluhr::ScoreTiming timing;
    for (int run = 0; run < 5; ++run) {
      auto start = std::chrono::steady_clock::now();
      spieluhr::ImportedTune tune = spieluhr::ImportMidi(file, spieluhr::ImportOptions{});
      auto imported = std::chrono::steady_clock::now();
      std::vector<spieluhr::ImportWarning> warnings;
      std::string score = spieluhr::WriteScore(tune, warnings, &timing);
      auto done = std::chrono::steady_clock::now();
      best[0] = std::min(best[0], Ms(imported - start));
      best[1] = std::min(best[1], Ms(done - imported));
    }
    double total = best[0] + best[1];
    std::printf("%9d %9zu %10.2f %10.2f %10.2f %12.2f %10.2f %10.3f\n", notes, file.size(), best[0], best[1], total,
                total * 100000.0 / notes, timing.largestOnsetErrorMs, timing.meanOnsetErrorMs);
  }
  return 0;
}
