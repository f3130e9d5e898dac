// Exporting speed and size: tunes of 15, 30 and 60 minutes exported to a
// picture (and to ABC and RTTTL, for comparison) in the process, on the clock
// that does not wait, and the size of the picture of a three-minute tune.
//
//   svg_bench [ROUNDS]   default: 3 (the best round of each counts)
//
// Two scores: the melody of Ode an die Freude with text lines and tempo changes
// (about 2.5 notes a second), and a dense one of sixteenths (8 notes a second).
// Each is played by the player core with the exporter as its listener; the time
// counts reading the score, the events and the finished file.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "export/abc_export.h"
#include "export/rtttl_export.h"
#include "export/svg_export.h"
#include "player/player.h"

namespace {

// The length of one phrase of each score in ms.
constexpr uint64_t kPhraseMs[2] = {8800 + 8800 + 9350 + 9075, 16 * 125};

const char kMelodyHeader[] = "% Zum Messen: Ode an die Freude, immer wieder\r\n%#f %#c\r\n";
const char kMelody[] =
    "%D2200\r\n"
    "f4 f4 g4 a4   a4 g4 f4 e4   d4 d4 e4 f4   f4. e8 e2\r\n"
    "% Zweite Zeile\r\n"
    "f4 f4 g4 a4   a4 g4 f4 e4   d4 d4 e4 f4   e4. d8 d2\r\n"
    "e4 e4 f4 d4   e4 f8 g8 f4 d4   e4 f8 g8 f4 e4   d4 e4 a,2 p4\r\n"
    "f'4 f'4 g'4 a'4   a'4 g'4 f'4 e'4   d'4 d'4 e'4 f'4   e'4. d'8 d'2 p8\r\n";
const char kDenseHeader[] = "% Sechzehntel\r\n";
const char kDense[] = "c16 d16 e16 f16 g16 a16 h16 c'16 h16 a16 g16 f16 e16 d16 c16 p16\r\n";

// A score of at least `ms` of tune in a temporary file, open for reading.
int ScoreOf(bool dense, uint64_t ms) {
  std::string score = dense ? kDenseHeader : kMelodyHeader;
  for (uint64_t at = 0; at < ms; at += kPhraseMs[dense ? 1 : 0]) score += dense ? kDense : kMelody;
  char path[] = "/tmp/spieluhr-svg-bench-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || write(fd, score.data(), score.size()) != static_cast<ssize_t>(score.size())) std::exit(1);
  unlink(path);
  lseek(fd, 0, SEEK_SET);
  return fd;
}

enum class Format { Svg, Abc, Rtttl };

std::unique_ptr<spieluhr::Exporter> MakeExporter(Format format) {
  spieluhr::ExportOptions options{"bench.txt", "bench", "", ""};
  if (format == Format::Svg) return std::make_unique<spieluhr::SvgExporter>(options);
  if (format == Format::Abc) return std::make_unique<spieluhr::AbcExporter>(options);
  return std::make_unique<spieluhr::RtttlExporter>(options);
}

struct Run {
  double seconds;
  std::size_t bytes;
  uint64_t tuneMs;
};

// When the tune ended, to print the length it really has.
class TuneEnd final : public spieluhr::PlayListener {
 public:
  void Ended(const spieluhr::EndEvent& end) override { atMs = end.atMs; }
  uint64_t atMs = 0;
};

Run Export(Format format, bool dense, uint64_t ms) {
  int fd = ScoreOf(dense, ms);
  auto start = std::chrono::steady_clock::now();
  std::unique_ptr<spieluhr::Exporter> exporter = MakeExporter(format);
  spieluhr::PlayerState s;
  spieluhr::InstantDevice device;
  spieluhr::NoKeyboard keys;
  TuneEnd end;
  spieluhr::RunPlayer(s, fd, STDOUT_FILENO, spieluhr::Platform{&device, &keys},
                      spieluhr::PlayerConfig{.quietEcho = true, .listeners = {exporter.get(), &end}});
  std::vector<std::string> warnings;
  std::string file = exporter->Finish(warnings);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(fd);
  return Run{seconds, file.size(), end.atMs};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const char* formatNames[] = {"svg", "abc", "rtttl"};
  std::printf("%-7s %-6s %8s %10s %12s %12s\n", "score", "format", "tune", "seconds", "ms/minute", "bytes");
  for (bool dense : {false, true}) {
    for (Format format : {Format::Svg, Format::Abc, Format::Rtttl}) {
      for (uint64_t minutes : {15, 30, 60}) {
        Run best{1e9, 0, 0};
        for (int round = 0; round < rounds; ++round) {
          Run run = Export(format, dense, minutes * 60000);
          if (run.seconds < best.seconds) best = run;
        }
        double tuneMinutes = static_cast<double>(best.tuneMs) / 60000;
        std::printf("%-7s %-6s %6.1f m %10.3f %12.2f %12zu\n", dense ? "dense" : "melody",
                    formatNames[static_cast<int>(format)], tuneMinutes, best.seconds, best.seconds * 1000 / tuneMinutes,
                    best.bytes);
      }
    }
  }
  for (bool dense : {false, true}) {
    Run run = Export(Format::Svg, dense, 180000);
    std::printf("%.1f minutes of the %s score as a picture: %.1f KB\n", static_cast<double>(run.tuneMs) / 60000,
                dense ? "dense" : "melody", static_cast<double>(run.bytes) / 1024);
  }
  return 0;
}
