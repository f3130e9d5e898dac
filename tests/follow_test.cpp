// --follow as a process: the lines on a pipe against the tune's own timeline, and the view on a
// pseudo-terminal, which note is marked when, the status line, and the terminal left as it was.

#include "app/follow.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/run_program.h"

namespace spieluhr {
namespace {

using Clock = std::chrono::steady_clock;

// a4 0, p8 250, c'2 375, e''8 875 (at %H432), fis4 1000, g4. 1250; 1625 ms in all.
const std::string kScore = "%D1000\r\na4 p8 c'2 %H432 e''8\r\n%#f f4 g4.\r\n";
const struct {
  const char* line;
  uint64_t ms;
  const char* text;
} kTimeline[] = {
    {"0:00.000 2:1 a4 440.00", 0, "a4"},     {"0:00.250 2:4 p8 0.00", 250, "p8"},
    {"0:00.375 2:7 c'2 522.00", 375, "c'2"}, {"0:00.875 2:17 e''8 1296.00", 875, "e''8"},
    {"0:01.000 3:5 f4 365.00", 1000, "f4"},  {"0:01.250 3:8 g4. 384.00", 1250, "g4."},
};
constexpr uint64_t kTuneMs = 1625;

// How long the note or rest `i` of the timeline sounds.
double LengthMs(std::size_t i) {
  return static_cast<double>((i + 1 < std::size(kTimeline) ? kTimeline[i + 1].ms : kTuneMs) - kTimeline[i].ms);
}

// What a child wrote, in pieces, each with the time it arrived.
struct Arrival {
  double ms;
  std::string bytes;
};

// Reads `fd` until the child `pid` has ended and nothing more comes; its exit code into `exitCode`.
std::vector<Arrival> ReadUntilEnd(int fd, pid_t pid, int& exitCode) {
  std::vector<Arrival> arrivals;
  Clock::time_point start = Clock::now();
  int status = 0;
  bool ended = false;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) > 0 && (p.revents & (POLLIN | POLLHUP))) {
      char block[65536];
      ssize_t n = read(fd, block, sizeof block);
      if (n > 0) {
        arrivals.push_back({std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
                            std::string(block, static_cast<std::size_t>(n))});
        continue;
      }
      if (ended) break;
    } else if (ended) {
      break;
    }
    if (!ended && waitpid(pid, &status, WNOHANG) == pid) ended = true;
    if (std::chrono::duration<double>(Clock::now() - start).count() > 30) {
      ADD_FAILURE() << "the program did not end";
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
  }
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return arrivals;
}

std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// The program keeps each line within 10 ms of its note. A machine loaded far beyond its cores may wake the
// reader or the player late now and then (every other run on two cores kept busy at a higher priority):
// the median of a run is held to 10 ms, each line to the time its note sounds (the shortest is 125 ms),
// and a run that is off is tried again, four times at the most. A fault of the timing is in every run.
constexpr double kWithinMs = 10;
constexpr double kWhileItSoundsMs = 60;
constexpr int kRuns = 5;

// How far each arrival is from its time on the timeline, the run's median offset taken as the start: the
// first line, written by a thread that has only just begun, is the one a busy machine most often runs late,
// and as the start it would move every other line by as much.
std::vector<double> OffTheTimeline(const std::vector<double>& arrivedMs, const std::vector<double>& timelineMs) {
  std::vector<double> offsets;
  for (std::size_t i = 0; i < arrivedMs.size(); ++i) offsets.push_back(arrivedMs[i] - timelineMs[i]);
  std::vector<double> sorted = offsets;
  std::sort(sorted.begin(), sorted.end());
  const double start = sorted[sorted.size() / 2];
  for (double& offset : offsets) offset = std::abs(offset - start);
  return offsets;
}

// The lines of one run with --follow on a pipe, each with the time it came.
std::vector<Arrival> LinesOnAPipe(const std::string& path) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  std::vector<std::string> args = {SPIELUHR_BINARY, "-d", "none", "--follow", path};
  std::vector<char*> argv = Argv(args);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  int exitCode = -1;
  std::vector<Arrival> arrivals = ReadUntilEnd(out[0], pid, exitCode);
  close(out[0]);
  EXPECT_EQ(exitCode, 0);
  std::vector<Arrival> lines;
  for (const Arrival& a : arrivals) {
    std::istringstream in(a.bytes);
    for (std::string line; std::getline(in, line);) lines.push_back({a.ms, line});
  }
  return lines;
}

TEST(Follow, LinesOnAPipeComeAtTheTimesOfTheTimeline) {
  std::string dir = testing::MakeTempDir();
  std::string path = dir + "/tune.txt";
  testing::WriteFile(path, kScore);
  for (int run = 1; run <= kRuns; ++run) {
    std::vector<Arrival> lines = LinesOnAPipe(path);
    // Each line arrives whole, as its note starts to sound, with its place and text exact.
    ASSERT_EQ(lines.size(), std::size(kTimeline));
    std::vector<double> arrived, timeline;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].bytes, kTimeline[i].line);
      arrived.push_back(lines[i].ms);
      timeline.push_back(static_cast<double>(kTimeline[i].ms));
    }
    std::vector<double> off = OffTheTimeline(arrived, timeline);
    std::sort(off.begin(), off.end());
    double median = off[off.size() / 2];
    std::printf("run %d: lines off the timeline by %.1f ms at the median, %.1f at the most\n", run, median, off.back());
    if ((median <= kWithinMs && off.back() <= kWhileItSoundsMs) || run == kRuns) {
      EXPECT_LE(median, kWithinMs);
      EXPECT_LE(off.back(), kWhileItSoundsMs);
      break;
    }
  }
  unlink(path.c_str());
  rmdir(dir.c_str());
}

// The view as frames: each begins by entering the other screen and ends with the status line.
struct Frame {
  double ms;
  std::string marked;
  std::string status;
};

constexpr std::string_view kEnter = "\x1b[?1049h\x1b[?25l\x1b[H";
constexpr std::string_view kLeave = "\x1b[0m\x1b[?25h\x1b[?1049l";

std::vector<Frame> Frames(const std::vector<Arrival>& arrivals, std::string& all) {
  std::vector<std::pair<std::size_t, double>> arrivedAt;  // where each piece begins in `all`, and when it came
  for (const Arrival& a : arrivals) {
    arrivedAt.emplace_back(all.size(), a.ms);
    all += a.bytes;
  }
  std::vector<std::size_t> starts;
  for (std::size_t at = all.find(kEnter); at != std::string::npos; at = all.find(kEnter, at + 1)) starts.push_back(at);
  std::vector<Frame> frames;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    // A frame is there once its last byte, the end of its status line, has come.
    std::string frame = all.substr(starts[i], (i + 1 < starts.size() ? starts[i + 1] : all.find(kLeave)) - starts[i]);
    std::size_t lastBreak = frame.rfind('\n');
    std::size_t statusEnd = frame.find("\x1b[K", lastBreak);
    std::size_t end = starts[i] + statusEnd;
    auto piece = std::upper_bound(arrivedAt.begin(), arrivedAt.end(), end,
                                  [](std::size_t at, const auto& p) { return at < p.first; }) -
                 1;
    Frame f{piece->second, "", frame.substr(lastBreak + 1, statusEnd - lastBreak - 1)};
    std::size_t on = frame.find("\x1b[7m");
    if (on != std::string::npos) f.marked = frame.substr(on + 4, frame.find("\x1b[27m", on) - on - 4);
    frames.push_back(f);
  }
  return frames;
}

// The output of one run with --follow on a pseudo-terminal of 12 rows of 60 columns, which is left as it was.
std::vector<Arrival> ViewOnATerminal(const std::string& path, std::vector<std::string> options) {
  int master = -1;
  int slave = -1;
  winsize size{12, 60, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return {};
  termios before{};
  tcgetattr(slave, &before);
  std::vector<std::string> args = {SPIELUHR_BINARY, "-d", "none", "--follow"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(path);
  std::vector<char*> argv = Argv(args);
  pid_t pid = fork();
  if (pid == 0) {
    close(master);
    login_tty(slave);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int exitCode = -1;
  std::vector<Arrival> arrivals = ReadUntilEnd(master, pid, exitCode);
  EXPECT_EQ(exitCode, 0);
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  close(master);
  close(slave);
  return arrivals;
}

TEST(Follow, TheViewMarksTheSoundingNoteAndLeavesTheTerminalAsItWas) {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pseudo-terminals here";
  close(master);
  close(slave);
  std::string dir = testing::MakeTempDir();
  std::string path = dir + "/tune.txt";
  testing::WriteFile(path, kScore);
  std::string all;
  std::vector<Frame> frames;
  for (int run = 1; run <= kRuns; ++run) {
    all.clear();
    frames = Frames(ViewOnATerminal(path, {"--repeat=2"}), all);
    // A first frame before the tune, then one for each note and rest of both passes.
    ASSERT_EQ(frames.size(), 1 + 2 * std::size(kTimeline));
    // The frames come at the times of the timeline as the lines do, within 10 ms at the median; each note
    // is marked for most of the time it sounds, its frame coming in the first half of it. The second pass
    // follows the first and its closing pause. A run that is off is tried again.
    std::vector<double> arrived, timeline, mostOff;
    for (std::size_t i = 1; i < frames.size(); ++i) {
      uint64_t passStart = i > std::size(kTimeline) ? kTuneMs + 50 : 0;
      arrived.push_back(frames[i].ms);
      timeline.push_back(static_cast<double>(passStart + kTimeline[(i - 1) % std::size(kTimeline)].ms));
      mostOff.push_back(LengthMs((i - 1) % std::size(kTimeline)) / 2);
    }
    std::vector<double> off = OffTheTimeline(arrived, timeline);
    std::vector<double> sorted = off;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    bool marked = true;
    for (std::size_t i = 0; i < off.size(); ++i) marked = marked && off[i] < mostOff[i];
    std::printf("run %d: frames off the timeline by %.1f ms at the median, %.1f at the most\n", run, median,
                sorted.back());
    if ((median <= kWithinMs && marked) || run == kRuns) {
      EXPECT_LE(median, kWithinMs);
      for (std::size_t i = 0; i < off.size(); ++i) EXPECT_LT(off[i], mostOff[i]) << "frame " << i + 1;
      break;
    }
  }
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const auto& note = kTimeline[(i - 1) % std::size(kTimeline)];
    SCOPED_TRACE(std::to_string(i) + " " + note.text);
    EXPECT_EQ(frames[i].marked, note.text);
    EXPECT_NE(frames[i].status.find(" / 0:01.625"), std::string::npos) << frames[i].status;
    EXPECT_NE(frames[i].status.find(i > std::size(kTimeline) ? "pass 2 of 2" : "pass 1 of 2"), std::string::npos);
  }
  EXPECT_EQ(frames[3].status.substr(0, frames[3].status.find("  pass")),
            "0:00.375 / 0:01.625  \xE2\x99\xA9 = 240  c'2 522 Hz");
  // At the end the terminal's own screen is back, the cursor shown, and the echo on it as without --follow.
  std::string echo = "%D1000\r\r\na4 p8 c'2 %H432 e''8\r\r\n%#f f4 g4.\r\r\n";
  EXPECT_EQ(all.substr(all.rfind(kLeave)), std::string(kLeave) + echo + echo);
  unlink(path.c_str());
  rmdir(dir.c_str());
}

// A device whose sound is heard a while after the player queues it, as a sound card's is.
class LateDevice final : public ToneDevice {
 public:
  void StartTone(uint16_t) override {}
  void StopTone() override {}
  void WaitMs(uint16_t) override {}
  uint32_t DelayMs() override { return 150; }
};

TEST(Follow, LinesComeWhenTheDeviceSoundsTheNoteNotWhenItIsQueued) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  LateDevice device;
  double ms = 0;
  {
    FollowLines lines(out[1], &device);
    // Taken before the note is told: a test woken late can only see the line later, never sooner.
    Clock::time_point told = Clock::now();
    lines.Note(
        NoteEvent{.atMs = 0, .position = {1, 1}, .letter = 'a', .octaveMarks = 1, .noteValue = 4, .frequency = 880});
    pollfd p{out[0], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 5000), 1);
    ms = std::chrono::duration<double, std::milli>(Clock::now() - told).count();
  }
  EXPECT_GE(ms, 150) << "the line came before the note was heard";
  char line[64] = {};
  EXPECT_GT(read(out[0], line, sizeof line - 1), 0);
  EXPECT_STREQ(line, "0:00.000 1:1 a'4 880.00\n");
  close(out[0]);
  close(out[1]);
}

}  // namespace
}  // namespace spieluhr
