#pragma once
// Runs the built program as a child process with a given standard input.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace spieluhr::testing {

struct ProgramRun {
  int exitCode = -1;  ///< -1 when the program did not exit normally
  int signal = 0;     ///< the signal that ended it, else 0
  std::string out;
  std::string err;
};

/// Where the child's stdout goes; a file and a pipe are read back.
enum class StdoutTo { File, Pipe, BrokenPipe, FullDevice };

/// Runs the spieluhr binary with `args`, feeding `input` on stdin; stderr goes to a file.
/// `inChild` runs in the child just before the program starts (limits, another user).
ProgramRun RunSpieluhr(const std::vector<std::string>& args, const std::string& input = {},
                       StdoutTo stdoutTo = StdoutTo::File, const std::function<void()>& inChild = {});

/// For `inChild`: a root child becomes the user nobody, so that file permissions apply to it.
void BecomeNormalUser();

/// `err` without the line that says no sound device was found (on machines that have none).
std::string WithoutDeviceNotice(const std::string& err);

/// A fresh empty directory under the test's temporary folder.
std::string MakeTempDir();

/// Writes `bytes` to `path` as they are.
void WriteFile(const std::string& path, const std::string& bytes);

/// The scores (*.txt) in the folder `dir`, as paths.
std::vector<std::string> ScoresIn(const std::string& dir);

/// The whole file, or an empty string when it cannot be read.
std::string ReadFile(const std::string& path);

/// What the kernel tells of a process (/proc/PID/), for waiting until it has got somewhere.
struct ProcessState {
  char state = 0;               ///< 'R' running, 'S' sleeping, 'T' stopped, ...; 0 when it is gone
  std::string wchan;            ///< the kernel function it sleeps in, "0" when it runs or the kernel does not tell
  std::string syscall;          ///< the system call it is in: its number and arguments, as /proc shows them
  long sleeps = 0;              ///< how often it has gone to sleep (voluntary context switches)
  uint64_t pendingSignals = 0;  ///< bit N-1 for signal N, the process's and its main thread's
};
ProcessState StateOf(pid_t pid);

/// True while `pid` sleeps in a wait that watches nothing but the time: the player in a note or pause.
bool SleepsOnTheClockAlone(pid_t pid);

/// True when signal `sig` has been taken by `pid`: it is no longer pending and the process has slept
/// again since `sleepsBefore` (it woke for the signal), or the process has ended.
bool SignalTaken(pid_t pid, int sig, long sleepsBefore);

}  // namespace spieluhr::testing
