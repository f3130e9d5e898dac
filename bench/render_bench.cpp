// Rendering speed: an hour of tune rendered to WAV by the program, against real
// time and against SoX's `synth` producing the same tones, side by side.
//
//   render_bench [ROUNDS]   default: 3 (the best round of each counts)
//
// The score is a melody repeated to one hour. Its timeline (tones and rests in
// ms) comes from the player core on a recording device; the SoX command is built
// from that timeline with the same frame boundaries and the same PC-timer pitches,
// one `synth` chain per segment, and writes the same 16-bit mono WAV.

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "player/player.h"
#include "synth/synth_device.h"

extern char** environ;

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint64_t kTuneMs = 3'600'000;

const char kHeader[] = "% Zum Messen: Ode an die Freude, immer wieder\r\n%#f %#c\r\n%D2200\r\n";
const char kPhrase[] =
    "f4 f4 g4 a4   a4 g4 f4 e4   d4 d4 e4 f4   f4. e8 e2\r\n"
    "f4 f4 g4 a4   a4 g4 f4 e4   d4 d4 e4 f4   e4. d8 d2\r\n"
    "e4 e4 f4 d4   e4 f8 g8 f4 d4   e4 f8 g8 f4 e4   d4 e4 a,2 p4\r\n"
    "f'4 f'4 g'4 a'4   a'4 g'4 f'4 e'4   d'4 d'4 e'4 f'4   e'4. d'8 d'2 p8\r\n";

struct Segment {
  uint16_t hz;  ///< 0 for silence
  uint64_t ms;
};

// The tune as the synthesizer would sound it: a tone or silence for each wait.
class TimelineDevice final : public spieluhr::ToneDevice {
 public:
  void StartTone(uint16_t hz) override {
    if (hz <= spieluhr::kHighestInaudibleHz) return;
    sounding_ = spieluhr::PcTimerHz(hz) * 2 < kRate ? hz : 0;
  }
  void StopTone() override { sounding_ = 0; }
  void WaitMs(uint16_t ms) override {
    if (!segments.empty() && segments.back().hz == sounding_ && sounding_ == 0) {
      segments.back().ms += ms;
    } else {
      segments.push_back({sounding_, ms});
    }
  }
  std::vector<Segment> segments;

 private:
  uint16_t sounding_ = 0;
};

std::vector<Segment> Timeline(const std::string& path) {
  TimelineDevice device;
  spieluhr::NoKeyboard keys;
  static spieluhr::PlayerState state;
  int fd = open(path.c_str(), O_RDONLY);
  spieluhr::RunPlayer(state, fd, STDOUT_FILENO, spieluhr::Platform{&device, &keys}, spieluhr::PlayerConfig{.quietEcho = true});
  close(fd);
  return device.segments;
}

uint64_t LengthMs(const std::vector<Segment>& segments) {
  uint64_t ms = 0;
  for (const Segment& s : segments) ms += s.ms;
  return ms;
}

double RunSeconds(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot run %s\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(1);
  }
  return seconds;
}

double Best(const std::vector<std::string>& args, int rounds) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) best = std::min(best, RunSeconds(args));
  return best;
}

int64_t FramesIn(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return -1;
  sf_close(file);
  return info.frames;
}

}  // namespace

int main(int argc, char* argv[]) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  char dirTemplate[] = "/tmp/spieluhr-render-bench-XXXXXX";
  std::string dir = mkdtemp(dirTemplate);
  std::string score = dir + "/hour.txt";
  std::string ours = dir + "/spieluhr.wav";
  std::string theirs = dir + "/sox.wav";
  std::string effects = dir + "/sox-effects.txt";

  std::ofstream(score, std::ios::binary) << kHeader << kPhrase;
  uint64_t phraseMs = LengthMs(Timeline(score));
  {
    std::ofstream out(score, std::ios::binary);
    out << kHeader;
    for (uint64_t ms = 0; ms < kTuneMs; ms += phraseMs) out << kPhrase;
  }
  std::vector<Segment> timeline = Timeline(score);
  uint64_t tuneMs = LengthMs(timeline);

  // One SoX effects chain per segment; a segment's frames run between the floors of its ends.
  std::size_t chains = 0;
  {
    std::ofstream out(effects);
    uint64_t at = 0;
    for (const Segment& s : timeline) {
      uint64_t from = at * kRate / 1000, to = (at + s.ms) * kRate / 1000;
      at += s.ms;
      if (to == from) continue;
      if (s.hz == 0) {
        out << "synth " << to - from << "s sine 0\n";
      } else {
        char pitch[32];
        std::snprintf(pitch, sizeof pitch, "%.6f", spieluhr::PcTimerHz(s.hz));
        out << "synth " << to - from << "s square " << pitch << "\n";
      }
      ++chains;
    }
  }

  std::printf("tune: %llu:%02llu:%02llu.%03llu (%zu segments), %u Hz 16-bit mono WAV, best of %d\n",
              static_cast<unsigned long long>(tuneMs / 3600000), static_cast<unsigned long long>(tuneMs / 60000 % 60),
              static_cast<unsigned long long>(tuneMs / 1000 % 60), static_cast<unsigned long long>(tuneMs % 1000),
              chains, kRate, rounds);
  double oursSeconds =
      Best({SPIELUHR_BINARY, "-q", "--rate", std::to_string(kRate), "-o", ours, score}, rounds);
  double soxSeconds = Best({"sox", "-V1", "-D", "-n", "-r", std::to_string(kRate), "-b", "16", "-c", "1", theirs,
                            "--effects-file", effects},
                           rounds);
  double flacSeconds = Best({SPIELUHR_BINARY, "-q", "-o", dir + "/spieluhr.flac", score}, rounds);
  double midiSeconds = Best({SPIELUHR_BINARY, "-q", "-o", dir + "/spieluhr.mid", score}, rounds);

  double realSeconds = static_cast<double>(tuneMs) / 1000;
  std::printf("spieluhr -o .wav : %8.3f s  %8.0fx real time  (%lld frames)\n", oursSeconds, realSeconds / oursSeconds,
              static_cast<long long>(FramesIn(ours)));
  std::printf("sox synth        : %8.3f s  %8.0fx real time  (%lld frames)\n", soxSeconds, realSeconds / soxSeconds,
              static_cast<long long>(FramesIn(theirs)));
  std::printf("spieluhr vs sox  : %8.2fx faster\n", soxSeconds / oursSeconds);
  std::printf("spieluhr -o .flac: %8.3f s  %8.0fx real time\n", flacSeconds, realSeconds / flacSeconds);
  std::printf("spieluhr -o .mid : %8.3f s  %8.0fx real time\n", midiSeconds, realSeconds / midiSeconds);
  for (const std::string& p : {score, ours, theirs, effects, dir + "/spieluhr.flac", dir + "/spieluhr.mid"})
    unlink(p.c_str());
  rmdir(dir.c_str());
  bool fastEnough = realSeconds / oursSeconds >= 2000 && oursSeconds < soxSeconds;
  std::printf("%s\n", fastEnough ? "ok: at least 2000x real time and faster than sox"
                                 : "SLOW: below 2000x real time or not faster than sox");
  return fastEnough ? 0 : 1;
}
