#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/check.h"

namespace spieluhr {
namespace {

std::vector<std::string> ExampleFiles() {
  std::vector<std::string> files;
  DIR* dir = opendir(SPIELUHR_EXAMPLES_DIR);
  if (dir == nullptr) return files;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0)
      files.push_back(std::string(SPIELUHR_EXAMPLES_DIR) + "/" + name);
  }
  closedir(dir);
  return files;
}

TEST(Examples, EveryTunePlaysToItsEnd) {
  std::vector<std::string> files = ExampleFiles();
  ASSERT_FALSE(files.empty());
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    static PlayerState state;
    CheckReport report = CheckScore(state, fd);
    close(fd);
    EXPECT_EQ(report.readError, 0);
    if (report.fault) ADD_FAILURE() << FormatFault(path, *report.fault);
    EXPECT_GT(report.notes, 0u);
    // A tempo or reference pitch of 0 from a text line that began with D or H would hide a broken tune.
    EXPECT_GT(report.lengthMs, 1000u);
    EXPECT_GT(report.lowestHz, 18u);
  }
}

}  // namespace
}  // namespace spieluhr
