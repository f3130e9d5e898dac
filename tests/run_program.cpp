/*
 * Starts the built binary as a child process with its standard streams tied to files or a pipe,
 * then gathers what it printed and how it ended. RunSpieluhr makes a folder for the streams,
 * forks, redirects and executes in the child, and drains, waits and reads back in the parent.
 * SleepsOnTheClockAlone and SignalTaken judge a fresh StateOf snapshot on each call, so a test can
 * poll them until a running process has got somewhere.
 */
#include "tests/run_program.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace spieluhr::testing {

namespace {

// An empty TMPDIR counts as unset; otherwise the folders would be made directly under the root.
std::string TempRoot() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

}  // namespace

std::string MakeTempDir() {
  // mkdtemp overwrites the six X in place, so it needs a writable string; on failure the caller
  // gets an empty path.
  std::string pattern = TempRoot() + "/spieluhr-test-XXXXXX";
  char* made = mkdtemp(pattern.data());
  return made != nullptr ? std::string(made) : std::string();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
}

std::vector<std::string> ScoresIn(const std::string& dir) {
  std::vector<std::string> files;
  DIR* folder = opendir(dir.c_str());
  if (folder == nullptr) return files;
  while (dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    // Longer than the suffix, so a file named just ".txt" is passed over. The order is readdir's,
    // which is not sorted.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) files.push_back(dir + "/" + name);
  }
  closedir(folder);
  return files;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

ProcessState StateOf(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/";
  ProcessState process;
  const std::string stat = ReadFile(dir + "stat");
  // The state follows the command's name in parentheses, which may hold anything.
  const std::size_t nameEnd = stat.rfind(')');
  // In "7 (a b) S 1" the last parenthesis is at 6 and the state at 8. An unreadable stat comes as
  // an empty string and leaves the state at 0.
  if (nameEnd == std::string::npos || nameEnd + 2 >= stat.size()) return process;
  process.state = stat[nameEnd + 2];
  process.wchan = ReadFile(dir + "wchan");
  process.syscall = ReadFile(dir + "syscall");
  std::istringstream status(ReadFile(dir + "status"));
  for (std::string line; std::getline(status, line);) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string field = line.substr(0, colon);
    const std::string value = line.substr(colon + 1);
    if (field == "voluntary_ctxt_switches") process.sleeps = std::strtol(value.c_str(), nullptr, 10);
    if (field == "SigPnd" || field == "ShdPnd") process.pendingSignals |= std::strtoull(value.c_str(), nullptr, 16);
  }
  return process;
}

bool SleepsOnTheClockAlone(pid_t pid) {
  const ProcessState now = StateOf(pid);
  // The call's number, then its arguments: a poll with no descriptors.
  std::istringstream call(now.syscall);
  // For a process on the CPU the kernel writes the one word "running", which leaves the other two
  // empty and the answer false.
  std::string number, descriptors, count;
  call >> number >> descriptors >> count;
  return now.state == 'S' && descriptors == "0x0" && count == "0x0";
}

bool SignalTaken(pid_t pid, int sig, long sleepsBefore) {
  const ProcessState now = StateOf(pid);
  if (now.state == 0 || now.state == 'Z') return true;
  const bool pending = (now.pendingSignals >> (sig - 1) & 1) != 0;
  // Not pending is not enough, as the signal leaves the mask before its handler is done. The
  // caller must take sleepsBefore before sending the signal.
  return !pending && now.state == 'S' && now.sleeps > sleepsBefore;
}

void BecomeNormalUser() {
  constexpr uid_t kNobody = 65534;
  if (getuid() != 0) return;
  // The user goes last: once root is given up, the groups can no longer be changed.
  if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
}

ProgramRun RunSpieluhr(const std::vector<std::string>& args, const std::string& input, StdoutTo stdoutTo,
                       const std::function<void()>& inChild) {
  std::string dir = MakeTempDir();
  std::string inPath = dir + "/stdin", outPath = dir + "/stdout", errPath = dir + "/stderr";
  WriteFile(inPath, input);
  std::vector<std::string> argvStrings{SPIELUHR_BINARY};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers reach into argvStrings, which must not change from here until execv.
  for (std::string& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  int readBack[2] = {-1, -1};
  if (stdoutTo == StdoutTo::Pipe && pipe2(readBack, O_CLOEXEC) != 0) return ProgramRun{};
  pid_t child = fork();
  if (child == 0) {
    int in = open(inPath.c_str(), O_RDONLY);
    int out = -1;
    int broken[2];
    switch (stdoutTo) {
      case StdoutTo::File:
        out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
      case StdoutTo::Pipe:
        out = readBack[1];
        break;
      case StdoutTo::BrokenPipe:
        if (pipe(broken) == 0) {
          // This pipe is made after the fork, so no other process holds its reading end and the
          // program's writes fail at once.
          close(broken[0]);
          out = broken[1];
        }
        break;
      case StdoutTo::FullDevice:
        out = open("/dev/full", O_WRONLY);
        break;
    }
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // The streams are open by now, so a limit or another user set here does not hinder opening
    // them.
    if (inChild) inChild();
    execv(argv[0], argv.data());
    _exit(127);
  }
  ProgramRun run;
  if (stdoutTo == StdoutTo::Pipe) {
    // While the parent holds a writing end too, read never reports the end of the output.
    close(readBack[1]);
    char buffer[65536];
    // Drained before waitpid: a child blocked on a full pipe would never exit.
    for (ssize_t n; (n = read(readBack[0], buffer, sizeof buffer)) != 0;) {
      if (n > 0) run.out.append(buffer, static_cast<std::size_t>(n));
      if (n < 0 && errno != EINTR) break;
    }
    close(readBack[0]);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  if (stdoutTo == StdoutTo::File) run.out = ReadFile(outPath);
  run.err = ReadFile(errPath);
  for (const std::string& p : {inPath, outPath, errPath}) unlink(p.c_str());
  rmdir(dir.c_str());
  return run;
}

std::string WithoutDeviceNotice(const std::string& err) {
  const std::string notice = "spieluhr: no sound device found";
  if (err.compare(0, notice.size(), notice) != 0) return err;
  std::size_t end = err.find('\n');
  return end == std::string::npos ? std::string() : err.substr(end + 1);
}

}  // namespace spieluhr::testing
