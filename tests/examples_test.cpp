#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/check.h"
#include "tests/run_program.h"

namespace spieluhr {
namespace {

TEST(Examples, EveryTunePlaysToItsEnd) {
  std::vector<std::string> files = testing::ScoresIn(SPIELUHR_EXAMPLES_DIR);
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

// Samples at full scale in the sound file at `path`, and its highest magnitude.
std::pair<int, int> FullScaleSamples(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {-1, 0};
  int atFullScale = 0;
  int highest = 0;
  int16_t block[4096];
  for (sf_count_t n; (n = sf_readf_short(file, block, 4096)) > 0;) {
    for (sf_count_t i = 0; i < n; ++i) {
      int magnitude = std::abs(static_cast<int>(block[i]));
      highest = std::max(highest, magnitude);
      if (magnitude >= 32767) ++atFullScale;
    }
  }
  sf_close(file);
  return {atFullScale, highest};
}

TEST(Examples, NoTuneClipsAtFullVolumeAtAnyRate) {
  std::string dir = testing::MakeTempDir();
  std::string wav = dir + "/tune.wav";
  for (const std::string& path : testing::ScoresIn(SPIELUHR_EXAMPLES_DIR)) {
    for (const char* rate : {"8000", "22050", "48000"}) {
      SCOPED_TRACE(path + " at " + rate + " Hz");
      testing::ProgramRun run = testing::RunSpieluhr({"-q", "--volume", "100", "--rate", rate, "-o", wav, path});
      ASSERT_EQ(run.exitCode, 0) << run.err;
      auto [atFullScale, highest] = FullScaleSamples(wav);
      EXPECT_EQ(atFullScale, 0);
      // Loud all the same: the highest sample is well above half of full scale.
      EXPECT_GT(highest, 32767 / 2);
    }
  }
  unlink(wav.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace spieluhr
