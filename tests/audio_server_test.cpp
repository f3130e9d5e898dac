// The sound card as a desktop has it: ALSA's default PCM goes to a private PulseAudio or
// PipeWire that tools/audio_server.sh started, whose sink plays in real time and writes what it
// played to a file. The program's notes must arrive whole, the first as soon as aplay's sound,
// and the tune must survive being stopped and continued.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/alsa_device.h"
#include "platform/devices.h"
#ifdef SPIELUHR_WITH_PIPEWIRE
#include "platform/pipewire_device.h"
#endif
#include "platform/deadline_clock.h"
#include "synth/synth_device.h"
#include "tests/run_program.h"
#include "tests/signal_analysis.h"

extern char** environ;

namespace spieluhr {
namespace {

constexpr uint32_t kRate = 48000;  // the sink's, as tools/audio_server.sh sets it up
constexpr int64_t kMs = 1'000'000;
// A run of zero samples this long is silence; a square wave crosses zero, but never stays there.
constexpr std::size_t kSilentRunFrames = kRate / 1000;

struct Note {
  const char* text;
  uint16_t hz;  // 0 is a rest
  uint16_t ms;
};

// Every note is followed by a rest, so that each one is a run of sound of its own in the recording
// (a note rings on into its rest for a few samples).
constexpr Note kTune[] = {{"a2", 440, 1000}, {"p8", 0, 250},    {"c'8", 522, 250},
                          {"p16", 0, 125},   {"e'4", 660, 500}, {"p16", 0, 125},
                          {"g16", 391, 125}, {"p32", 0, 62},    {"c''8", 1044, 250}};
constexpr uint16_t kClosingPauseMs = 50;

std::string Score() {
  std::string score;
  for (const Note& note : kTune) score += std::string(note.text) + " ";
  return score + "\r\n";
}

// Where the sink's recording stood at a moment of a run.
struct Growth {
  int64_t sinceStartNs;
  std::size_t frames;  // recorded since the start of the run
};

struct Played {
  int status = -1;
  int64_t exitNs = 0;            // since the start
  std::vector<int16_t> samples;  // what the sink played from the start of the run on
  std::vector<Growth> growth;
  std::string err;

  // The longest the recording stood still while the sink played: how late it may show a sound.
  int64_t ResolutionNs() const {
    int64_t longest = 0;
    int64_t since = 0;
    for (std::size_t i = 1; i < growth.size(); ++i) {
      if (growth[i].frames == growth[i - 1].frames) continue;
      if (since > 0) longest = std::max(longest, growth[i].sinceStartNs - since);
      since = growth[i].sinceStartNs;
    }
    return longest;
  }

  // When the recording first held frame `frame`: the moment the sink played it, late by up to
  // one of the blocks the recorder hands over.
  int64_t RecordedAtNs(std::size_t frame) const {
    for (const Growth& g : growth)
      if (g.frames > frame) return g.sinceStartNs;
    return growth.empty() ? 0 : growth.back().sinceStartNs;
  }
};

std::size_t RecordedFrames(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) / 2 : 0;
}

std::vector<int16_t> ReadFrames(const std::string& path, std::size_t from, std::size_t to) {
  std::vector<int16_t> frames(to - from);
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from * 2));
  in.read(reinterpret_cast<char*>(frames.data()), static_cast<std::streamsize>(frames.size() * 2));
  frames.resize(static_cast<std::size_t>(in.gcount()) / 2);
  return frames;
}

// A stop of the player: SIGSTOP at `atMs` after its start, SIGCONT `forMs` later.
struct Stall {
  int64_t atMs = 0;
  int64_t forMs = 0;
};

// Runs `argv` while watching the sink's recording grow; what the sink plays for half a second
// after the exit still belongs to the run. Gives up (and kills the child) after `limitMs`.
Played Play(const std::vector<std::string>& argv, Stall stall = {}, int64_t limitMs = 20'000) {
  const std::string recording = std::getenv("SPIELUHR_SINK_RECORDING");
  const std::string errPath = testing::MakeTempDir() + "/stderr";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  std::vector<std::string> copies = argv;
  for (std::string& a : copies) args.push_back(a.data());
  args.push_back(nullptr);

  Played played;
  const std::size_t startFrame = RecordedFrames(recording);
  const int64_t startNs = MonotonicNowNs();
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, args[0], &files, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
    return played;
  }
  bool exited = false;
  bool stopped = false;
  bool continued = false;
  for (;;) {
    const int64_t now = MonotonicNowNs() - startNs;
    played.growth.push_back({now, RecordedFrames(recording) - startFrame});
    if (!exited) {
      if (stall.forMs > 0 && !stopped && now >= stall.atMs * kMs) stopped = kill(child, SIGSTOP) == 0;
      if (stopped && !continued && now >= (stall.atMs + stall.forMs) * kMs) continued = kill(child, SIGCONT) == 0;
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == child) {
        exited = true;
        played.exitNs = now;
        played.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else if (now > limitMs * kMs) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        ADD_FAILURE() << argv[0] << " did not end within " << limitMs << " ms";
        exited = true;
        played.exitNs = now;
      }
    } else if (now > played.exitNs + 500 * kMs) {
      break;
    }
    usleep(500);
  }
  played.samples = ReadFrames(recording, startFrame, startFrame + played.growth.back().frames);
  played.err = testing::ReadFile(errPath);
  unlink(errPath.c_str());
  rmdir(errPath.substr(0, errPath.rfind('/')).c_str());
  return played;
}

// The sound and the silences of a recording, from its first sounding frame on.
struct Run {
  bool sounding;
  std::size_t from;
  std::size_t frames;
};

std::vector<Run> Runs(const std::vector<int16_t>& samples) {
  std::vector<Run> runs;
  std::size_t i = 0;
  while (i < samples.size() && samples[i] == 0) ++i;
  while (i < samples.size()) {
    std::size_t zeros = 0;
    std::size_t j = i;
    while (j < samples.size() && zeros < kSilentRunFrames) zeros = samples[j++] == 0 ? zeros + 1 : 0;
    const std::size_t soundEnd = zeros >= kSilentRunFrames ? j - zeros : samples.size();
    runs.push_back({true, i, soundEnd - i});
    std::size_t k = soundEnd;
    while (k < samples.size() && samples[k] == 0) ++k;
    if (k > soundEnd) runs.push_back({false, soundEnd, k - soundEnd});
    i = k;
  }
  return runs;
}

// The samples of a 16-bit mono WAV file.
std::vector<int16_t> WavSamples(const std::string& bytes) {
  std::size_t data = bytes.find("data");
  if (data == std::string::npos) return {};
  std::vector<int16_t> samples((bytes.size() - data - 8) / 2);
  std::memcpy(samples.data(), bytes.data() + data + 8, samples.size() * 2);
  return samples;
}

// The sink played what the program renders to a file, note for note: the same runs of sound and
// silence, each exactly as long (nothing dropped, nothing doubled), every note at its pitch. After
// a stop of the player one note may hold a gap of silence; its two parts then add up to the note.
// Returns what first departs from that, or "" for a whole tune.
std::string TuneFault(const Played& played, const std::vector<int16_t>& rendered, bool stopped = false) {
  const std::vector<Run> expected = Runs(rendered);
  std::vector<Run> runs = Runs(played.samples);
  std::size_t r = 0;
  std::size_t note = 0;
  bool broken = false;
  auto at = [](const char* what, std::size_t frame) {
    return std::string(what) + " at frame " + std::to_string(frame);
  };
  // The last expected run is the closing silence, which the sink goes on playing.
  for (std::size_t e = 0; e + 1 < expected.size(); ++e) {
    while (note < std::size(kTune) && (kTune[note].hz != 0) != expected[e].sounding) ++note;
    if (note == std::size(kTune)) return "the rendered tune is not the score";
    const Note& n = kTune[note++];
    if (r >= runs.size()) return std::string("the tune stops before ") + n.text;
    if (runs[r].sounding != expected[e].sounding) return at(n.text, runs[r].from) + ": sound and silence swapped";
    std::size_t heard = runs[r].frames;
    const std::size_t from = runs[r].from;
    if (stopped && !broken && expected[e].sounding && heard < expected[e].frames && r + 2 < runs.size()) {
      std::printf("%s broken by %zu frames of silence after %zu frames\n", n.text, runs[r + 1].frames, heard);
      broken = true;
      r += 2;
      heard += runs[r].frames;
    }
    if (heard != expected[e].frames)
      return at(n.text, from) + ": " + std::to_string(heard) + " frames, not " + std::to_string(expected[e].frames);
    if (expected[e].sounding && n.ms >= 100 && !broken) {
      std::vector<int16_t> sound(played.samples.begin() + static_cast<std::ptrdiff_t>(from),
                                 played.samples.begin() + static_cast<std::ptrdiff_t>(from + n.ms * kRate / 1000));
      const double hz = testing::MeasuredHz(sound, kRate);
      if (std::abs(hz - PcTimerHz(n.hz)) > PcTimerHz(n.hz) * 1e-3)
        return at(n.text, from) + ": " + std::to_string(hz) + " Hz";
    }
    ++r;
  }
  if (r >= runs.size()) return "no silence after the last note";
  if (runs[r].sounding || r + 1 != runs.size()) return at("sound after the tune", runs[r].from);
  return "";
}

struct Delays {
  double resolutionMs;  // how late the recording may show a sound
  double firstSoundMs;  // from the start to the first sound the sink played
  double afterSoundMs;  // from the last sound the sink played to the exit
  double totalMs;       // from the start to the exit
};

Delays DelaysOf(const Played& played) {
  std::size_t first = 0;
  while (first < played.samples.size() && played.samples[first] == 0) ++first;
  std::size_t last = played.samples.size();
  while (last > first && played.samples[last - 1] == 0) --last;
  return {static_cast<double>(played.ResolutionNs()) / kMs, static_cast<double>(played.RecordedAtNs(first)) / kMs,
          static_cast<double>(played.exitNs - played.RecordedAtNs(last - 1)) / kMs,
          static_cast<double>(played.exitNs) / kMs};
}

// The time of all processors so far (/proc/stat's first line), and how much of it was not idle.
struct ProcessorTime {
  uint64_t all = 0;
  uint64_t busy = 0;
};

ProcessorTime ProcessorTimeSoFar() {
  std::ifstream stat("/proc/stat");
  std::string sum;
  stat >> sum;
  ProcessorTime time;
  // user, nice, system, idle, iowait, irq, softirq, steal: a virtual machine's stolen time is busy too.
  for (int field = 0; field < 8; ++field) {
    uint64_t ticks = 0;
    stat >> ticks;
    time.all += ticks;
    if (field != 3 && field != 4) time.busy += ticks;
  }
  return time;
}

// The share of the processors' time since `before` that was not idle.
double BusyShareSince(const ProcessorTime& before) {
  const ProcessorTime now = ProcessorTimeSoFar();
  return now.all > before.all ? static_cast<double>(now.busy - before.busy) / static_cast<double>(now.all - before.all)
                              : 0;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Least(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

class AudioServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* server = std::getenv("SPIELUHR_AUDIO_SERVER");
    server_ = server != nullptr ? server : "";
    dir_ = testing::MakeTempDir();
    testing::WriteFile(dir_ + "/tune.txt", Score());
    testing::ProgramRun render = testing::RunSpieluhr({"-q", "-o", dir_ + "/tune.wav", dir_ + "/tune.txt"});
    if (render.exitCode == 0) rendered_ = WavSamples(testing::ReadFile(dir_ + "/tune.wav"));
  }
  static void TearDownTestSuite() {
    unlink((dir_ + "/tune.txt").c_str());
    unlink((dir_ + "/tune.wav").c_str());
    rmdir(dir_.c_str());
  }
  void SetUp() override {
    ASSERT_NE(std::getenv("SPIELUHR_SINK_RECORDING"), nullptr) << "run through tools/audio_server.sh";
    ASSERT_FALSE(rendered_.empty()) << "the tune did not render";
  }

  // What auto takes beside this server: PipeWire's own stream, or ALSA's default PCM. (Through
  // PipeWire's ALSA plugin a busy machine still loses samples, once 730 ms of a note, which the
  // stream never did; the soak, tools/soak.sh --device alsa, counts them.)
  static std::string AutoDevice() {
#ifdef SPIELUHR_WITH_PIPEWIRE
    if (server_ == "pipewire") return "pipewire";
#endif
    return "alsa";
  }

  static std::vector<std::string> Spieluhr(const std::string& device, std::vector<std::string> more = {}) {
    std::vector<std::string> argv{SPIELUHR_BINARY, "-q", "-d", device};
    argv.insert(argv.end(), more.begin(), more.end());
    argv.push_back(dir_ + "/tune.txt");
    return argv;
  }

  // The most `device` holds queued ahead of what is heard.
  static double QueueMs(const std::string& device) {
#ifdef SPIELUHR_WITH_PIPEWIRE
    if (device == "pipewire") return kPipeWireQueueMs;
#endif
    return 1000.0 * AlsaPeriodFrames(kRate) * kAlsaPeriodsPerBuffer / kRate;
  }

  void ExpectWholeAndNoLaterThanAplay(const std::string& device);
  void ExpectStopLosesNothing(const std::string& device);

  static std::string server_;
  static std::string dir_;
  static std::vector<int16_t> rendered_;  ///< the tune as the program renders it, the samples aplay plays
};

std::string AudioServer::server_;
std::string AudioServer::dir_;
std::vector<int16_t> AudioServer::rendered_;

TEST_F(AudioServer, GrantsTheBufferAsked) {
  for (uint32_t rate : {48000u, 44100u}) {
    std::string why;
    std::unique_ptr<AlsaDevice> device = OpenAlsaDevice("default", rate, 25, why);
    ASSERT_NE(device, nullptr) << why;
    const uint32_t period = AlsaPeriodFrames(rate);
    std::printf("%s at %u Hz: buffer %u frames, period %u frames (asked %u and %u)\n", server_.c_str(), rate,
                device->Sink().BufferFrames(), device->Sink().PeriodFrames(), period * kAlsaPeriodsPerBuffer, period);
    EXPECT_EQ(device->Sink().PeriodFrames(), period);
    EXPECT_EQ(device->Sink().BufferFrames(), period * kAlsaPeriodsPerBuffer);
  }
}

// aplay plays the very samples the program plays: the tune rendered to a WAV file.
TEST_F(AudioServer, EveryNoteArrivesWholeAndNoLaterThanAplays) { ExpectWholeAndNoLaterThanAplay(AutoDevice()); }

void AudioServer::ExpectWholeAndNoLaterThanAplay(const std::string& device) {
  constexpr int kRunsPerRound = 5;
  constexpr int kRounds = 3;
  std::vector<double> first[2], after[2], total[2], resolution;
  int faulty[2] = {0, 0};
  const std::string names[2] = {"spieluhr -d " + device, "aplay"};
  const ProcessorTime before = ProcessorTimeSoFar();
  // A cycle the server misses breaks one run of whoever plays then: where the program broke more runs
  // than aplay, more rounds are played, and one such run more than aplay's is taken as chance.
  int runs = 0;  // played by each so far
  for (int round = 0; round < kRounds && (round == 0 || faulty[0] > faulty[1]); ++round) {
    for (int run = 0; run < kRunsPerRound; ++run, ++runs) {
      for (int who = 0; who < 2; ++who) {
        Played played = who == 0 ? Play(Spieluhr(device)) : Play({"aplay", "-q", dir_ + "/tune.wav"});
        ASSERT_EQ(played.status, 0) << names[who] << ": " << played.err;
        const std::string fault = TuneFault(played, rendered_);
        if (!fault.empty()) {
          ++faulty[who];
          std::printf("%s run %d: %s\n", names[who].c_str(), runs + 1, fault.c_str());
        }
        Delays d = DelaysOf(played);
        first[who].push_back(d.firstSoundMs);
        resolution.push_back(d.resolutionMs);
        after[who].push_back(d.afterSoundMs);
        total[who].push_back(d.totalMs);
      }
    }
  }
  // On an idle machine every run is whole. A busy one can keep the server's own threads from a
  // cycle, and then every client loses it: the program must do no worse than aplay beside it. Where
  // other work kept the processors half busy or more during the runs, these runs cannot tell the
  // two apart (at a load of one per processor the program once lost two to aplay's one): the
  // soak, tools/soak.sh, counts enough runs for that.
  const double busy = BusyShareSince(before);
  std::printf("on %s, whole runs: %s %d of %d, aplay %d of %d (processors %.0f %% busy during the runs)\n",
              server_.c_str(), names[0].c_str(), runs - faulty[0], runs, runs - faulty[1], runs, 100 * busy);
  if (busy < 0.5) {
    EXPECT_LE(faulty[0], faulty[1] + (runs > kRunsPerRound ? 1 : 0)) << names[0] << " broke more runs than aplay";
  }
  const int tuneMs = [] {
    int ms = kClosingPauseMs;
    for (const Note& note : kTune) ms += note.ms;
    return ms;
  }();
  for (int who = 0; who < 2; ++who) {
    std::printf(
        "%s on %s, %d runs: first sound %.0f ms after the start at the least (median %.0f), exit %.0f ms "
        "after the last sound (median), %.0f ms in all (median; tune %d ms)\n",
        names[who].c_str(), server_.c_str(), runs, Least(first[who]), Median(first[who]), Median(after[who]),
        Median(total[who]), tuneMs);
  }
  // The recorder's blocks can only make a sound seem later: the least of the runs is the fair
  // figure for the first sound, compared within the blocks' length.
  const double resolutionMs = *std::max_element(resolution.begin(), resolution.end());
  std::printf("the sink's recording on %s came in blocks of up to %.0f ms\n", server_.c_str(), resolutionMs);
  EXPECT_LE(Least(first[0]), Least(first[1]) + resolutionMs);
  EXPECT_LE(Median(after[0]), Median(after[1]) + resolutionMs);
}

// Stopped for 300 ms in the middle of the first note, the program goes on where it was: the
// note's frames all come, once, after a gap, and the tune ends at most the stop and one buffer late.
TEST_F(AudioServer, AStopInMidNoteDelaysTheTuneAndLosesNothing) { ExpectStopLosesNothing(AutoDevice()); }

void AudioServer::ExpectStopLosesNothing(const std::string& device) {
  const Stall stall{500, 300};
  // The most either device holds queued: what may still play after the stop's start.
  const double bufferMs = QueueMs(device);
  // A cycle a busy machine keeps from the server, or a start it makes slow, comes at any moment, a
  // fault of the stop at the stop: of three stopped runs, each beside a plain one, one must be whole
  // and end in time.
  std::string fault;
  double lateMs = 0;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    Played plain = Play(Spieluhr(device));
    ASSERT_EQ(plain.status, 0) << plain.err;
    Played stalled = Play(Spieluhr(device), stall);
    ASSERT_EQ(stalled.status, 0) << stalled.err;
    std::printf("stopped -d %s, run %d:\n", device.c_str(), attempt);
    fault = TuneFault(stalled, rendered_, true);
    if (!fault.empty()) std::printf("%s\n", fault.c_str());
    lateMs = DelaysOf(stalled).totalMs - DelaysOf(plain).totalMs;
    std::printf("on %s, -d %s stopped %lld ms: exit %.0f ms later than without the stop\n", server_.c_str(),
                device.c_str(), static_cast<long long>(stall.forMs), lateMs);
    if (fault.empty() && lateMs > 0 && lateMs <= static_cast<double>(stall.forMs) + bufferMs) break;
  }
  EXPECT_EQ(fault, "") << "stopped -d " << device;
  EXPECT_GT(lateMs, 0);
  EXPECT_LE(lateMs, static_cast<double>(stall.forMs) + bufferMs);
}

// E takes back what the device holds of the sounding note: of what it had not played when E came,
// no more than 50 ms is heard.
TEST_F(AudioServer, DroppingWhatIsQueuedSilencesWithin50Ms) {
  constexpr uint16_t kToneMs = 1000;
  constexpr double kMostAfterDropMs = 50;
  // The sink plays on while this test waits to be woken between asking what is queued and dropping
  // it: a try heard too long is made again, twice at the most. A drop that fails is heard in each.
  constexpr int kTries = 3;
  const std::string recording = std::getenv("SPIELUHR_SINK_RECORDING");
  const std::string device = AutoDevice();
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    const std::size_t startFrame = RecordedFrames(recording);
    uint32_t unheardMs = 0;
    {
      OpenedDevice opened = OpenToneDevice(device, DeviceSettings{kRate, kDefaultVolumePercent});
      ASSERT_NE(opened.device, nullptr) << opened.error;
      ToneDevice& tone = *opened.device;
      tone.StartTone(440);
      tone.WaitMs(kToneMs);
      unheardMs = tone.DelayMs();
      tone.DropQueued();
      tone.StopTone();
      tone.WaitMs(kClosingPauseMs);
      tone.Finish();
    }
    usleep(500'000);
    std::vector<int16_t> samples = ReadFrames(recording, startFrame, RecordedFrames(recording));
    std::size_t soundFrames = 0;
    for (const auto& run : Runs(samples)) soundFrames += run.sounding ? run.frames : 0;
    ASSERT_GT(soundFrames, 0u) << device << ": nothing was heard";
    const double heardMs = 1000.0 * static_cast<double>(soundFrames) / kRate;
    const double afterDropMs = heardMs - (kToneMs - unheardMs);
    std::printf(
        "on %s, -d %s, try %d: %u ms queued when dropped; heard %.1f ms of the %u ms tone, %.1f ms after the drop\n",
        server_.c_str(), device.c_str(), attempt, unheardMs, heardMs, kToneMs, afterDropMs);
    if (afterDropMs <= kMostAfterDropMs || attempt == kTries) {
      EXPECT_GT(unheardMs, 0u) << device;
      EXPECT_LE(unheardMs, QueueMs(device) + 50) << device;
      // A busy machine may lose cycles of the tone in the server, which only makes less heard.
      EXPECT_LE(afterDropMs, kMostAfterDropMs) << device;
      break;
    }
  }
}

}  // namespace
}  // namespace spieluhr
