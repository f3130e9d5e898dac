#pragma once
// The programs other people read our files with (rsvg-convert, abc2midi,
// Python with mido), run as a shell command for a test.

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace spieluhr::testing {

struct ToolRun {
  int exitCode = -1;
  std::string output;  ///< stdout and stderr together
};

inline ToolRun RunTool(const std::string& command) {
  ToolRun run;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
  int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace spieluhr::testing
