// Sheet-music export speed: a tune of a quarter, a half and a whole hour, read by
// the player on the instant device and written as MusicXML and as LilyPond, with
// and without a meter. Prints the time of each and its time per hour of tune, so
// that a time growing faster than the tune shows.
//
//   sheet_music_bench [ROUNDS]   default: 3 (the best round of each counts)

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "export/lilypond_export.h"
#include "export/musicxml_export.h"
#include "player/player.h"

namespace {

using namespace spieluhr;

const char kHeader[] = "% Zum Messen: Greensleeves, immer wieder\r\n%#g\r\n%D2100\r\n";
// 15.75 s at 2100 ms a whole note, with dotted notes, naturals and a line of triplets.
const char kPhrase[] =
    "a4   c'2 d'4   e'4. f'8 e'4   d'2 h4   g:4. a8 h4\r\n"
    "c'2 a4   a4. g8 a4   h2 g4   e2 a4\r\n"
    "c'12 h12 a12 g6 a6 h6 c'4 p4\r\n";
constexpr double kPhraseMs = 2100.0 * (13.0 / 4 + 3 + 5.0 / 4);

// With `oneLine` the phrases stand on one line: unmetered, that is one bar of an hour.
std::string Tune(double hours, bool oneLine) {
  std::string phrase = kPhrase;
  if (oneLine)
    for (std::size_t at; (at = phrase.find("\r\n")) != std::string::npos;) phrase.replace(at, 2, "  ");
  std::string tune = kHeader;
  for (double ms = 0; ms < hours * 3'600'000; ms += kPhraseMs) tune += phrase;
  return tune;
}

struct Run {
  double seconds = 0;
  std::size_t bytes = 0;
  uint64_t tuneMs = 0;
};

class TuneLength final : public PlayListener {
 public:
  void Ended(const EndEvent& e) override { ms = e.atMs; }
  uint64_t ms = 0;
};

template <typename Format>
Run ExportOnce(const std::string& tune, const char* meter) {
  char path[] = "/tmp/sheet_music_bench.XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || write(fd, tune.data(), tune.size()) != static_cast<ssize_t>(tune.size())) std::abort();
  lseek(fd, 0, SEEK_SET);
  unlink(path);
  int echo = open("/dev/null", O_WRONLY);
  auto start = std::chrono::steady_clock::now();
  Format exporter(ExportOptions{"bench", "out", meter, {}});
  TuneLength length;
  InstantDevice device;
  NoKeyboard keys;
  PlayerState state;
  RunPlayer(state, fd, echo, Platform{&device, &keys},
            PlayerConfig{.quietEcho = true, .listeners = {&exporter, &length}});
  std::vector<std::string> warnings;
  std::string file = exporter.Finish(warnings);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(fd);
  close(echo);
  return Run{seconds, file.size(), length.ms};
}

template <typename Format>
void Measure(const char* name, const char* meter, int rounds, bool oneLine = false) {
  for (double hours : {0.25, 0.5, 1.0}) {
    std::string tune = Tune(hours, oneLine);
    Run best;
    for (int r = 0; r < rounds; ++r) {
      Run run = ExportOnce<Format>(tune, meter);
      if (r == 0 || run.seconds < best.seconds) best = run;
    }
    std::printf("%-9s %-8s %6.2f h of tune (%7zu score bytes): %7.3f s, %6.3f s per hour, %9zu bytes\n", name,
                *meter    ? meter
                : oneLine ? "one line"
                          : "lines",
                static_cast<double>(best.tuneMs) / 3'600'000, tune.size(), best.seconds,
                best.seconds * 3'600'000 / static_cast<double>(best.tuneMs), best.bytes);
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  if (rounds < 1) rounds = 1;
  Measure<MusicXmlExporter>("MusicXML", "", rounds);
  Measure<MusicXmlExporter>("MusicXML", "3/4", rounds);
  Measure<MusicXmlExporter>("MusicXML", "", rounds, true);
  Measure<LilyPondExporter>("LilyPond", "", rounds);
  Measure<LilyPondExporter>("LilyPond", "", rounds, true);
  Measure<LilyPondExporter>("LilyPond", "3/4", rounds);
  return 0;
}
