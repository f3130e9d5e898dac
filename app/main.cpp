#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "app/check.h"
#include "app/import.h"
#include "app/live.h"
#include "app/options.h"
#include "app/printable.h"
#include "app/render.h"
#include "platform/devices.h"
#include "platform/signals.h"
#include "player/player.h"
#include "score/exit_status.h"

namespace {

using spieluhr::kExitHelpLost;
using spieluhr::kExitNoInput;
using spieluhr::kExitSetId;
using spieluhr::kExitUsage;
using spieluhr::kExitWriteFailed;

// What went to stdout besides the echo is written out and closed here, so that a lost write
// (a full disk, a closed pipe) is told and never ends as success: `failCode` then, else `code`.
int CloseStandardOutput(int code, int failCode) {
  bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  int error = errno;
  if (close(STDOUT_FILENO) != 0 && !failed && errno != EBADF) {
    failed = true;
    error = errno;
  }
  if (!failed) return code;
  std::fprintf(stderr, "spieluhr: write error: %s\n", std::strerror(error));
  return failCode;
}

// True when the output would overwrite the score being read.
bool IsTheScore(const std::string& outputPath, int scoreFd) {
  struct stat output {};
  struct stat score {};
  return outputPath != "-" && stat(outputPath.c_str(), &output) == 0 && fstat(scoreFd, &score) == 0 &&
         S_ISREG(output.st_mode) && output.st_dev == score.st_dev && output.st_ino == score.st_ino;
}

// Opens the score; -1 after telling why on stderr.
int OpenScore(const std::string& path) {
  if (path == "-") return STDIN_FILENO;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int error = errno;
  struct stat st {};
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    fd = -1;
    error = EISDIR;
  }
  if (fd < 0) {
    std::fprintf(stderr, "spieluhr: cannot open '%s': %s\n", spieluhr::Printable(path).c_str(), std::strerror(error));
  }
  return fd;
}

int RunCheck(spieluhr::PlayerState& state, int scoreFd, const spieluhr::Options& options) {
  spieluhr::CheckReport report = spieluhr::CheckScore(state, scoreFd, options.transpose);
  std::string name = options.scorePath == "-" ? "<stdin>" : options.scorePath;
  if (report.readError != 0) {
    std::fprintf(stderr, "spieluhr: cannot read '%s': %s\n", name.c_str(), std::strerror(report.readError));
    return report.readError;
  }
  std::fputs(spieluhr::FormatSummary(report).c_str(), stdout);
  int code = CloseStandardOutput(report.fault ? spieluhr::kExitFaultFound : 0, kExitWriteFailed);
  if (report.fault) std::fprintf(stderr, "%s\n", spieluhr::FormatFault(name, *report.fault).c_str());
  return code;
}

// Every way to play as found here; 69, as for a device that cannot be opened, when none sounds.
int RunDevices(const spieluhr::Options& options) {
  std::vector<spieluhr::DeviceCheck> checks =
      spieluhr::CheckDevices(spieluhr::ThisMachine(),
                             spieluhr::DeviceSettings{options.sampleRate, options.volumePercent});
  std::fputs(spieluhr::FormatDeviceChecks(checks).c_str(), stdout);
  return CloseStandardOutput(spieluhr::AnyPlaysSound(checks) ? 0 : spieluhr::kExitDeviceError, kExitWriteFailed);
}

}  // namespace

int main(int argc, char* argv[]) {
  // Before anything is opened: the program reads and writes only what its user may.
  if (spieluhr::RefuseSetId()) return kExitSetId;
  // A closed pipe on stdout must be a failed write with its error number, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  spieluhr::CommandLine line = spieluhr::ParseCommandLine(argc, argv);
  if (!line.error.empty()) {
    std::fprintf(stderr, "spieluhr: %s\n%s", spieluhr::Printable(line.error).c_str(), spieluhr::UsageText().c_str());
    return kExitUsage;
  }
  const spieluhr::Options& options = line.options;
  if (line.mode == spieluhr::Mode::Help) {
    std::fputs(spieluhr::HelpText().c_str(), stdout);
    return CloseStandardOutput(0, kExitHelpLost);
  }
  if (line.mode == spieluhr::Mode::Version) {
    std::fputs(spieluhr::VersionText().c_str(), stdout);
    return CloseStandardOutput(0, kExitWriteFailed);
  }
  if (line.mode == spieluhr::Mode::Values) {
    bool importing = options.outputFormat != nullptr;
    for (const std::string& value : spieluhr::OptionValues(options.valuesOf, importing))
      std::printf("%s\n", value.c_str());
    return CloseStandardOutput(0, kExitWriteFailed);
  }
  if (line.mode == spieluhr::Mode::Devices) return RunDevices(options);
  int scoreFd = OpenScore(options.scorePath);
  if (scoreFd < 0) return kExitNoInput;
  bool writesFile = line.mode == spieluhr::Mode::Render || line.mode == spieluhr::Mode::Import;
  if (writesFile && !options.outputPath.empty() && IsTheScore(options.outputPath, scoreFd)) {
    std::fprintf(stderr, "spieluhr: '%s' is the score itself: the output needs another file\n%s",
                 options.outputPath.c_str(), spieluhr::UsageText().c_str());
    return kExitUsage;
  }
  spieluhr::ScoreSource source = spieluhr::ImportIfAsked(scoreFd, line.mode, options);
  if (const auto* done = std::get_if<spieluhr::ExitWith>(&source)) return done->code;
  scoreFd = std::get<spieluhr::ScoreToPlay>(source).fd;

  static spieluhr::PlayerState state;
  if (line.mode == spieluhr::Mode::Check) return RunCheck(state, scoreFd, options);
  if (line.mode == spieluhr::Mode::Render) return spieluhr::RenderScore(state, scoreFd, STDOUT_FILENO, options);
  return spieluhr::PlayLive(state, scoreFd, STDOUT_FILENO, options);
}
