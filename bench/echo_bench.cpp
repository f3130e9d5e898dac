// Throughput of the reader and the echo against dd, and the peak memory of a long run.
//
//   echo_bench [THROUGHPUT_MB [MEMORY_MB]]   default: 20 and 100
//
// Two scores at tempo 0, one of lines as tunes have them (notes and text lines) and one dense with
// notes (short ones with accidentals, octave marks, rests, dots and shifts), are each played by the program with the
// echo going to a file, alternately with `dd bs=128` copying the same file (the same 128-byte reads and writes); the
// figures are the medians of the runs. Then the program plays a score of MEMORY_MB and its peak resident memory is
// reported. The program runs on the silent device and in a session of its own, so that no terminal is there to be asked
// for keys after every item, and the score ends with a key-signature command without a letter, which ends the program
// at once instead of with the 50 ms pause of an orderly end: what is measured is the reader and the echo.

#include <fcntl.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr double kMaxRatio = 1.5;
constexpr long kMaxPeakKb = 4096;
constexpr int kRounds = 7;

struct Measure {
  double seconds = 0;
  double userSeconds = 0;
  double systemSeconds = 0;
  long peakKb = 0;       ///< the high-water mark of the resident memory
  long anonymousKb = 0;  ///< resident at the end: the program's own memory
  long fileKb = 0;       ///< resident at the end: mapped files, the shared libraries most of all
  int exitCode = -1;
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// A figure of /proc/PID/status in kB, or 0.
long StatusKb(pid_t pid, const char* field) {
  FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (status == nullptr) return 0;
  const std::string format = std::string(field) + ": %ld kB";
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, status) != nullptr)
    if (std::sscanf(line, format.c_str(), &kb) == 1) break;
  std::fclose(status);
  return kb;
}

// Runs `command` traced and reads its peak memory when it is about to exit. rusage would not do:
// it counts the pages the child had before its exec, which were ours.
Measure RunForPeakMemory(const std::vector<std::string>& command, const std::string& input, const std::string& output) {
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int in = open(input.c_str(), O_RDONLY);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(127);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  Measure m;
  int status = 0;
  waitpid(pid, &status, 0);  // stopped at its exec
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
  ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
    int delivered = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      m.peakKb = StatusKb(pid, "VmHWM");
      m.anonymousKb = StatusKb(pid, "RssAnon");
      m.fileKb = StatusKb(pid, "RssFile");
    } else {
      delivered = WSTOPSIG(status);
    }
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(delivered)));
  }
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m;
}

Measure Run(const std::vector<std::string>& command, const std::string& input, const std::string& output) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

  Measure m;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &files, &attributes, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  m.userSeconds = Seconds(usage.ru_utime);
  m.systemSeconds = Seconds(usage.ru_stime);
  m.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m;
}

// Lines as tunes have them: notes with accidentals, octave marks, values and dots, and text lines.
const std::string kTuneLines =
    "g'4 e'2 g'4 e'2 d'4 c'4 d'4 c'4 h2 g4 a4 g4 f4 g4 a4 f4 d'4 c'2.\r\n"
    "%Strophe^ zwei: Kuckuck, Kuckuck, ruft's aus dem Wald\r\n"
    "fis8 gis8 ais4 h,2 es'16 as16 b4 p8 cis''4. -c4 +e:4 d,,8\r\n";
// Note-dense: short notes with accidentals, octave marks, a rest, a dotted value and octave shifts, the most
// items per byte.
const std::string kDenseLines = "c4 d4 e4 f4 g4 a4 h4 c'4 cis es, fis'' p8 b2. +g -a\r\n";

void WriteScore(const std::string& path, std::size_t megabytes, const std::string& kLines = kTuneLines) {
  std::string block = "%D0\r\n";
  while (block.size() < (1u << 20)) block += kLines;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fwrite(block.data(), 1, block.size(), file);
  block.erase(0, 5);  // one tempo command at the start is enough
  for (std::size_t written = 1; written < megabytes; ++written) std::fwrite(block.data(), 1, block.size(), file);
  std::fputs("%B", file);
  std::fclose(file);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t throughputMb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20;
  std::size_t memoryMb = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
  char dirTemplate[] = "/tmp/spieluhr-bench-XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) return 1;
  const std::string dir = dirTemplate;
  const std::string score = dir + "/score.txt";
  const std::string echo = dir + "/echo.txt";
  const std::vector<std::string> ours = {SPIELUHR_BINARY, "--device=none"};
  const std::vector<std::string> dd = {"dd", "bs=128", "status=none"};

  for (const auto& [kind, lines] :
       {std::pair{"tune-like lines", kTuneLines}, std::pair{"note-dense lines", kDenseLines}}) {
    WriteScore(score, throughputMb, lines);
    std::printf("reader and echo, %zu MB score of %s at tempo 0, echo to a file, %d rounds side by side\n",
                throughputMb, kind, kRounds);
    std::vector<double> oursTimes, ddTimes;
    bool exitedCleanly = true;
    for (int round = 0; round < kRounds; ++round) {
      Measure a = Run(ours, score, echo);
      Measure b = Run(dd, score, echo);
      exitedCleanly = exitedCleanly && a.exitCode == 0 && b.exitCode == 0;
      oursTimes.push_back(a.seconds);
      ddTimes.push_back(b.seconds);
      std::printf("  round %d: spieluhr %.3f s (user %.3f, sys %.3f)   dd bs=128 %.3f s (user %.3f, sys %.3f)\n",
                  round + 1, a.seconds, a.userSeconds, a.systemSeconds, b.seconds, b.userSeconds, b.systemSeconds);
    }
    double ratio = Median(oursTimes) / Median(ddTimes);
    std::printf("  median: spieluhr %.3f s (%.1f MB/s), dd %.3f s (%.1f MB/s), ratio %.2f (target at most %.1f): %s\n",
                Median(oursTimes), static_cast<double>(throughputMb) / Median(oursTimes), Median(ddTimes),
                static_cast<double>(throughputMb) / Median(ddTimes), ratio, kMaxRatio,
                ratio <= kMaxRatio && exitedCleanly ? "met" : "MISSED");
  }

  WriteScore(score, memoryMb);
  Measure big = RunForPeakMemory(ours, score, echo);
  struct stat echoStat {};
  stat(echo.c_str(), &echoStat);
  std::printf(
      "peak memory, %zu MB score: %ld KB in %.2f s, exit code %d, echo of %lld bytes (target under %ld KB): %s\n",
      memoryMb, big.peakKb, big.seconds, big.exitCode, static_cast<long long>(echoStat.st_size), kMaxPeakKb,
      big.peakKb < kMaxPeakKb && big.exitCode == 0 ? "met" : "MISSED");
  std::printf("  resident at the end: %ld KB of its own (anonymous), %ld KB of mapped files and libraries\n",
              big.anonymousKb, big.fileKb);

  unlink(score.c_str());
  unlink(echo.c_str());
  rmdir(dir.c_str());
  return 0;
}
