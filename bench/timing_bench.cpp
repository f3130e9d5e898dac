// Real-time timing of live play on the silent backend and on the speaker backend
// (its events written to a FIFO and time-stamped by a reader thread): how far each
// note starts from its ideal time, and how much CPU the player takes meanwhile.
// Usage: timing_bench [SECONDS]   (default 60). On a busy or virtual machine the tail of the
// onset errors is the machine's scheduling; `chrt -f 20 timing_bench` shows the program's own.

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "app/live.h"
#include "platform/deadline_clock.h"
#include "platform/null_device.h"
#include "platform/speaker_device.h"
#include "player/player.h"

namespace {

using spieluhr::MonotonicNowNs;

// One bar of the tune: eighth, two sixteenths, quarter, eighth rest, eighth: 1500 ms at the start tempo.
constexpr const char* kBar = "c8 d16 e16 f4 p8 g8 ";
constexpr uint16_t kBarNoteMs[] = {250, 125, 125, 500, 250, 250};
constexpr bool kBarNoteSounds[] = {true, true, true, true, false, true};
constexpr int kBarMs = 1500;

struct Tune {
  std::string score;
  std::vector<int64_t> idealOnsetMs;  // of each sounding note, from the first
};

Tune MakeTune(int seconds) {
  Tune tune;
  int64_t at = 0;
  for (int bar = 0; bar < seconds * 1000 / kBarMs; ++bar) {
    tune.score += kBar;
    if (bar % 4 == 3) tune.score += "\r\n";
    for (std::size_t i = 0; i < std::size(kBarNoteMs); ++i) {
      if (kBarNoteSounds[i]) tune.idealOnsetMs.push_back(at);
      at += kBarNoteMs[i];
    }
  }
  tune.score += "\r\n";
  return tune;
}

// The silent backend, with the moment each tone starts noted.
class StampedNullDevice final : public spieluhr::ToneDevice {
 public:
  void StartTone(uint16_t) override { onsetsNs.push_back(MonotonicNowNs()); }
  void StopTone() override {}
  void WaitMs(uint16_t ms) override { inner_.WaitMs(ms); }
  std::vector<int64_t> onsetsNs;

 private:
  spieluhr::NullDevice inner_;
};

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Played {
  double wallSeconds = 0;
  double cpuSeconds = 0;
};

Played Play(const std::string& scorePath, spieluhr::ToneDevice& device) {
  static spieluhr::PlayerState state;
  int scoreFd = open(scorePath.c_str(), O_RDONLY | O_CLOEXEC);
  int echoFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  spieluhr::NoKeyboard keys;
  int64_t start = MonotonicNowNs();
  double cpuStart = CpuSeconds();
  spieluhr::RunPlayer(state, scoreFd, echoFd, spieluhr::Platform{&device, &keys});
  Played played{static_cast<double>(MonotonicNowNs() - start) * 1e-9, CpuSeconds() - cpuStart};
  close(scoreFd);
  close(echoFd);
  return played;
}

void Report(const char* backend, const Tune& tune, const std::vector<int64_t>& onsetsNs, const Played& played) {
  if (onsetsNs.size() != tune.idealOnsetMs.size()) {
    std::printf("%s: %zu onsets seen, %zu expected\n", backend, onsetsNs.size(), tune.idealOnsetMs.size());
    return;
  }
  std::vector<double> errorsMs;
  for (std::size_t i = 0; i < onsetsNs.size(); ++i) {
    double actual = static_cast<double>(onsetsNs[i] - onsetsNs[0]) * 1e-6;
    errorsMs.push_back(std::abs(actual - static_cast<double>(tune.idealOnsetMs[i])));
  }
  double last = errorsMs.back();
  std::sort(errorsMs.begin(), errorsMs.end());
  auto at = [&](double q) { return errorsMs[static_cast<std::size_t>(q * static_cast<double>(errorsMs.size() - 1))]; };
  std::printf(
      "%-8s %zu notes over %.1f s: last note %.3f ms from its ideal time; onset error p50 %.3f ms, p99 %.3f ms, "
      "max %.3f ms; CPU %.4f s = %.3f%% of wall\n",
      backend, onsetsNs.size(), played.wallSeconds, last, at(0.5), at(0.99), errorsMs.back(), played.cpuSeconds,
      100 * played.cpuSeconds / played.wallSeconds);
}

}  // namespace

int main(int argc, char* argv[]) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  if (seconds < 3) seconds = 3;
  Tune tune = MakeTune(seconds);
  spieluhr::RequestFineWakeups();
  char dir[] = "/tmp/spieluhr-timing-XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  std::string scorePath = std::string(dir) + "/tune.txt";
  std::string fifoPath = std::string(dir) + "/speaker.fifo";
  FILE* score = std::fopen(scorePath.c_str(), "wb");
  std::fputs(tune.score.c_str(), score);
  std::fclose(score);

  StampedNullDevice silent;
  Played played = Play(scorePath, silent);
  Report("none", tune, silent.onsetsNs, played);

  mkfifo(fifoPath.c_str(), 0600);
  std::vector<int64_t> eventOnsetsNs;
  std::thread reader([&] {
    int fd = open(fifoPath.c_str(), O_RDONLY | O_CLOEXEC);
    input_event event{};
    while (read(fd, &event, sizeof event) == static_cast<ssize_t>(sizeof event))
      if (event.value != 0) eventOnsetsNs.push_back(MonotonicNowNs());
    close(fd);
  });
  int fifo = open(fifoPath.c_str(), O_WRONLY | O_CLOEXEC);
  {
    spieluhr::SpeakerDevice speaker(fifo, spieluhr::SpeakerLine::InputEvent, true);
    played = Play(scorePath, speaker);
  }
  reader.join();
  Report("speaker", tune, eventOnsetsNs, played);

  unlink(fifoPath.c_str());
  unlink(scorePath.c_str());
  rmdir(dir);
  return 0;
}
