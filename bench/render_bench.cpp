// Rendering speed: an hour of tune rendered to WAV by the program, side by side
// with dd writing the same number of bytes into the same folder, and with SoX's
// `synth` producing the same tones; then FLAC, Ogg Vorbis and MIDI.
//
//   render_bench [ROUNDS]   default: 5 (the medians of interleaved rounds count)
//
// Two tunes of an hour each: a melody of quarters and halves, and the same melody
// in sixteenths (four times the notes). Their timeline (tones and
// rests in ms) comes from the player core on a recording device; the SoX command
// is built from the melody's timeline with the same frame boundaries and the same
// PC-timer pitches, one `synth` chain per segment, and writes the same 16-bit mono
// WAV. Every output is removed before each run, so that no run pays for freeing
// the one before. The WAV's time less dd's is what making the samples costs; the
// FLAC's and Ogg's time less the WAV's is what their encoders cost.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "player/player.h"
#include "score/events.h"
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

// The same melody in sixteenths.
const char kSixteenthsPhrase[] =
    "f16 f16 g16 a16   a16 g16 f16 e16   d16 d16 e16 f16   f16 e16 e16 p16\r\n"
    "f16 f16 g16 a16   a16 g16 f16 e16   d16 d16 e16 f16   e16 d16 d16 p16\r\n"
    "e16 e16 f16 d16   e16 f16 g16 f16 d16   e16 f16 g16 f16 e16   d16 e16 a,16 p16\r\n"
    "f'16 f'16 g'16 a'16   a'16 g'16 f'16 e'16   d'16 d'16 e'16 f'16   e'16 d'16 d'16 p16\r\n";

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
  spieluhr::RunPlayer(state, fd, STDOUT_FILENO, spieluhr::Platform{&device, &keys},
                      spieluhr::PlayerConfig{.quietEcho = true});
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

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The commands run in turn, round after round, each after its output is removed; the median of each.
std::vector<double> Interleaved(const std::vector<std::vector<std::string>>& commands,
                                const std::vector<std::string>& outputs, int rounds) {
  std::vector<std::vector<double>> times(commands.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < commands.size(); ++i) {
      unlink(outputs[i].c_str());
      times[i].push_back(RunSeconds(commands[i]));
    }
  }
  std::vector<double> medians;
  for (const std::vector<double>& t : times) medians.push_back(Median(t));
  return medians;
}

off_t FileBytes(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// The tune repeated to at least `tuneMs`; the closing pause comes once, at the end.
void WriteTune(const std::string& path, const char* phrase, uint64_t tuneMs) {
  std::ofstream(path, std::ios::binary) << kHeader << phrase;
  uint64_t phraseMs = LengthMs(Timeline(path)) - spieluhr::kClosingPauseMs;
  std::ofstream out(path, std::ios::binary);
  out << kHeader;
  for (uint64_t ms = 0; ms < tuneMs; ms += phraseMs) out << phrase;
}

std::string Clock(uint64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 3600000),
                static_cast<unsigned long long>(ms / 60000 % 60), static_cast<unsigned long long>(ms / 1000 % 60),
                static_cast<unsigned long long>(ms % 1000));
  return text;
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
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  char dirTemplate[] = "/tmp/spieluhr-render-bench-XXXXXX";
  std::string dir = mkdtemp(dirTemplate);
  std::string score = dir + "/hour.txt";
  std::string ours = dir + "/spieluhr.wav";
  std::string theirs = dir + "/sox.wav";
  std::string copy = dir + "/dd.bin";
  std::string effects = dir + "/sox-effects.txt";
  const std::string rate = std::to_string(kRate);
  bool met = true;

  const struct {
    const char* name;
    const char* phrase;
    double maxRatio;  ///< to dd
    bool withSox;     ///< one SoX chain a note: the sixteenths would make it hundreds of thousands long
  } tunes[] = {{"melody", kPhrase, 2.0, true}, {"sixteenths", kSixteenthsPhrase, 3.0, false}};
  for (const auto& tune : tunes) {
    WriteTune(score, tune.phrase, kTuneMs);
    std::vector<Segment> timeline = Timeline(score);
    uint64_t tuneMs = LengthMs(timeline);
    // One SoX effects chain per segment; a segment's frames run between the floors of its ends.
    std::size_t chains = 0;
    {
      std::ofstream out(effects);
      uint64_t at = 0;
      for (const Segment& seg : timeline) {
        uint64_t from = at * kRate / 1000, to = (at + seg.ms) * kRate / 1000;
        at += seg.ms;
        if (to == from) continue;
        if (seg.hz == 0) {
          out << "synth " << to - from << "s sine 0\n";
        } else {
          char pitch[32];
          std::snprintf(pitch, sizeof pitch, "%.6f", spieluhr::PcTimerHz(seg.hz));
          out << "synth " << to - from << "s square " << pitch << "\n";
        }
        ++chains;
      }
    }
    // The WAV's size, for dd to write as many bytes.
    RunSeconds({SPIELUHR_BINARY, "-q", "--rate", rate, "-o", ours, score});
    const off_t bytes = FileBytes(ours);
    std::printf("%s: %s (%zu segments), %u Hz 16-bit mono WAV of %lld bytes, medians of %d interleaved rounds\n",
                tune.name, Clock(tuneMs).c_str(), chains, kRate, static_cast<long long>(bytes), rounds);
    std::vector<std::vector<std::string>> commands = {{SPIELUHR_BINARY, "-q", "--rate", rate, "-o", ours, score},
                                                      {"dd", "if=/dev/zero", "of=" + copy, "bs=1M", "iflag=count_bytes",
                                                       "count=" + std::to_string(bytes), "status=none"}};
    std::vector<std::string> outputs = {ours, copy};
    if (tune.withSox) {
      commands.push_back(
          {"sox", "-V1", "-D", "-n", "-r", rate, "-b", "16", "-c", "1", theirs, "--effects-file", effects});
      outputs.push_back(theirs);
    }
    std::vector<double> seconds = Interleaved(commands, outputs, rounds);
    double realSeconds = static_cast<double>(tuneMs) / 1000;
    double toDd = seconds[0] / seconds[1];
    met = met && toDd <= tune.maxRatio;
    std::printf("  spieluhr -o .wav : %7.3f s  %6.0fx real time  (%lld frames)\n", seconds[0], realSeconds / seconds[0],
                static_cast<long long>(FramesIn(ours)));
    std::printf("  dd, same bytes   : %7.3f s  spieluhr / dd = %.2f (target at most %.1f): %s\n", seconds[1], toDd,
                tune.maxRatio, toDd <= tune.maxRatio ? "met" : "MISSED");
    if (tune.withSox) {
      std::printf("  sox synth        : %7.3f s  %6.0fx real time  (%lld frames): sox / spieluhr = %.2f\n", seconds[2],
                  realSeconds / seconds[2], static_cast<long long>(FramesIn(theirs)), seconds[2] / seconds[0]);
    }
  }

  // A quarter of an hour of the melody to the encoded formats (Vorbis takes half a minute for an hour):
  // what each takes beyond the WAV is its encoder's.
  WriteTune(score, kPhrase, kTuneMs / 4);
  std::vector<std::string> encoded = {ours, dir + "/spieluhr.flac", dir + "/spieluhr.ogg", dir + "/spieluhr.mid"};
  std::vector<std::vector<std::string>> commands;
  for (const std::string& out : encoded) commands.push_back({SPIELUHR_BINARY, "-q", "--rate", rate, "-o", out, score});
  commands.back() = {SPIELUHR_BINARY, "-q", "-o", encoded.back(), score};  // MIDI has no sample rate
  std::vector<double> seconds = Interleaved(commands, encoded, rounds);
  std::printf("a quarter of an hour of the melody to each format, medians of %d interleaved rounds\n", rounds);
  const char* names[] = {".wav ", ".flac", ".ogg ", ".mid "};
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    std::printf("  spieluhr -o %s: %7.3f s", names[i], seconds[i]);
    if (i == 1 || i == 2)
      std::printf("  the encoder beyond the WAV: %.3f s (%.0f %% of it)", seconds[i] - seconds[0],
                  100 * (seconds[i] - seconds[0]) / seconds[i]);
    std::printf("  (%lld bytes)\n", static_cast<long long>(FileBytes(encoded[i])));
  }
  for (const std::string& p : {score, ours, theirs, copy, effects, encoded[1], encoded[2], encoded[3]})
    unlink(p.c_str());
  rmdir(dir.c_str());
  std::printf("%s\n", met ? "ok: every target met" : "MISSED: a target was not met");
  return met ? 0 : 1;
}
