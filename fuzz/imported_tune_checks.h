#pragma once
// What every imported tune must hold, whatever the input, and that the score written from it
// passes --check with no fault: the fuzzers stop at the first breach.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/check.h"
#include "import/imported_tune.h"
#include "import/tune_to_score.h"

namespace spieluhr {

/// Aborts when the score written from `tune` does not pass --check, or has a note the speaker cannot sound.
inline void CheckWrittenScore(const ImportedTune& tune) {
  std::vector<ImportWarning> warnings;
  std::string score = WriteScore(tune, warnings);
  static const int fd = memfd_create("score", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, 0) != 0 ||
      pwrite(fd, score.data(), score.size(), 0) != static_cast<ssize_t>(score.size()) || lseek(fd, 0, SEEK_SET) != 0) {
    std::fprintf(stderr, "cannot hold the written score\n");
    std::abort();
  }
  static PlayerState state;
  CheckReport report = CheckScore(state, fd);
  const char* breach = report.fault                                 ? "the written score does not pass --check"
                       : report.readError != 0                      ? "the written score could not be read"
                       : report.notes != 0 && report.lowestHz <= 18 ? "a note of the written score is silent"
                                                                    : nullptr;
  if (breach == nullptr) return;
  std::fprintf(stderr, "%s: %s\n%s\n", breach, report.fault ? FormatFault("score", *report.fault).c_str() : "",
               score.c_str());
  std::abort();
}

/// Aborts with a line on stderr when the notes overlap, run backwards or past the end, or a map is
/// unsorted, and when the score written from the tune is not sound.
inline void CheckImportedTune(const ImportedTune& tune) {
  auto fail = [](const char* what) {
    std::fprintf(stderr, "imported tune: %s\n", what);
    std::abort();
  };
  if (tune.ticksPerQuarter == 0) fail("no ticks per quarter");
  uint64_t end = 0;
  for (const ImportedNote& n : tune.notes) {
    if (n.lengthTick == 0) fail("a note of no length");
    if (n.startTick < end) fail("notes overlap or run backwards");
    end = n.startTick + n.lengthTick;
    if (end < n.startTick) fail("a note's end wraps around");
  }
  if (tune.endTick < end) fail("the tune ends before its last note");
  for (size_t i = 1; i < tune.tempos.size(); ++i) {
    if (tune.tempos[i].tick < tune.tempos[i - 1].tick) fail("tempo changes out of order");
  }
  for (const TempoChange& t : tune.tempos) {
    // ABC's Q: may be slower than the 16.78 s a MIDI file's quarter holds; the score writer takes any tempo.
    if (t.microsecondsPerQuarter == 0) fail("a quarter of no time");
  }
  for (size_t i = 1; i < tune.keys.size(); ++i) {
    if (tune.keys[i].tick < tune.keys[i - 1].tick) fail("key changes out of order");
  }
  for (const KeyChange& k : tune.keys) {
    if (k.fifths < -7 || k.fifths > 7) fail("a key beyond seven sharps or flats");
  }
  for (size_t i = 1; i < tune.meters.size(); ++i) {
    if (tune.meters[i].tick < tune.meters[i - 1].tick) fail("meter changes out of order");
  }
  for (const MeterChange& m : tune.meters) {
    if (m.numerator == 0 || m.denominator == 0) fail("a meter of zero");
  }
  for (size_t i = 1; i < tune.texts.size(); ++i) {
    if (tune.texts[i].tick < tune.texts[i - 1].tick) fail("texts out of order");
  }
  CheckWrittenScore(tune);
}

}  // namespace spieluhr
