/*
 * Measures what the ALSA output plays, sample by sample. The fixture writes a private ALSA
 * configuration whose default PCM stores raw samples in a temporary file; tests play through the
 * device class or the whole program, then read the file back to check length, pitch and silence.
 * The configuration must be in place before a PCM is opened, and the capture is read once its
 * player has closed the PCM. Tests that play several times remove the capture after each round.
 */
#include "platform/alsa_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/speaker_device.h"
#include "tests/run_program.h"
#include "tests/signal_analysis.h"

namespace spieluhr {
namespace {

using testing::AliasLevelDb;
using testing::MeasuredHz;

// The default PCM routed to ALSA's file plugin over a null device: every sample the
// program plays lands in a file, with no sound card needed.
class AlsaThroughFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/spieluhr-alsa-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    capture_ = dir_ + "/captured.raw";
    config_ = dir_ + "/asound.conf";
    // The temporary stream closes at the end of this statement, so the configuration is complete
    // on disk before ALSA reads it.
    std::ofstream(config_) << "pcm.!default {\n  type file\n  slave.pcm \"discard\"\n  file \"" << capture_
                           << "\"\n  format \"raw\"\n}\npcm.discard { type null }\n";
    const char* old = getenv("ALSA_CONFIG_PATH");
    hadConfigPath_ = old != nullptr;
    if (old) oldConfigPath_ = old;
    setenv("ALSA_CONFIG_PATH", config_.c_str(), 1);
    // ALSA keeps the configuration it has parsed; dropping it makes the next open read the new
    // path.
    snd_config_update_free_global();
  }

  void TearDown() override {
    snd_config_update_free_global();
    if (hadConfigPath_) {
      setenv("ALSA_CONFIG_PATH", oldConfigPath_.c_str(), 1);
    } else {
      unsetenv("ALSA_CONFIG_PATH");
    }
    unlink(capture_.c_str());
    unlink(config_.c_str());
    rmdir(dir_.c_str());
  }

  // Gives an empty vector when there is no capture, and drops an odd last byte.
  std::vector<int16_t> Captured() const {
    std::ifstream in(capture_, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<int16_t> samples(bytes.size() / 2);
    std::copy_n(bytes.data(), samples.size() * 2, reinterpret_cast<char*>(samples.data()));
    return samples;
  }

  std::string dir_;
  std::string capture_;
  std::string config_;
  bool hadConfigPath_ = false;
  std::string oldConfigPath_;
};

// The caller keeps from + count within v.size(); nothing here checks it.
std::vector<int16_t> Slice(const std::vector<int16_t>& v, std::size_t from, std::size_t count) {
  return {v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

TEST_F(AlsaThroughFile, PlaysEveryNoteAtItsPitchForItsExactLength) {
  struct Note {
    uint16_t hz;  // 0 is a rest
    uint16_t ms;
  };
  const Note tune[] = {{440, 250}, {0, 125}, {262, 333}, {4186, 500}, {0, 7}, {1319, 1}, {0, 50}};
  for (uint32_t rate : {48000u, 44100u}) {
    std::string why;
    std::unique_ptr<AlsaDevice> device = OpenAlsaDevice("default", rate, 25, why);
    ASSERT_NE(device, nullptr) << why;
    for (const Note& note : tune) {
      if (note.hz != 0) device->StartTone(note.hz);
      device->WaitMs(note.ms);
      device->StopTone();
    }
    device->Finish();
    device.reset();
    std::vector<int16_t> samples = Captured();
    uint64_t ms = 0;
    for (const Note& note : tune) ms += note.ms;
    // The seven entries add up to 1266 ms: 60768 frames at 48000 Hz, and 55830 at 44100 Hz, where
    // the fraction is cut off.
    ASSERT_EQ(samples.size(), ms * rate / 1000) << rate;

    ms = 0;
    for (const Note& note : tune) {
      // Both edges are computed from the time since the start, so rounding does not add up: at
      // 44100 Hz the 7 ms rest runs from frame 53272 to 53581, 309 frames, where 7 ms alone would
      // give 308.
      std::size_t from = ms * rate / 1000;
      std::size_t to = (ms + note.ms) * rate / 1000;
      ms += note.ms;
      std::vector<int16_t> part = Slice(samples, from, to - from);
      if (note.hz == 0) {
        // Silent once the ring of the last edge has faded.
        EXPECT_TRUE(std::all_of(part.begin() + kStepResidualLength, part.end(), [](int16_t x) { return x == 0; }))
            << "rest at " << from << ", " << rate << " Hz";
        continue;
      }
      // Rising from its first frame.
      EXPECT_GT(*std::max_element(part.begin(), part.begin() + 4), 0) << note.hz;
      // The 1 ms note holds little more than one cycle of 1319 Hz, too short to measure a pitch.
      if (note.ms >= 100) {
        EXPECT_NEAR(MeasuredHz(part, rate), PcTimerHz(note.hz), PcTimerHz(note.hz) * 1e-3) << note.hz;
      }
      // Only the 4186 Hz note gets here; its 500 ms are 22050 frames at the lower rate, enough for
      // the 1024 skipped and the 16384 analysed.
      if (note.hz > 4000) {
        EXPECT_LT(AliasLevelDb(Slice(part, 1024, 16384), rate, PcTimerHz(note.hz), rate * 0.42), -60);
      }
    }
    unlink(capture_.c_str());
  }
}

TEST_F(AlsaThroughFile, TheProgramPlaysTheWholeTuneAndItsFinalPauseOnTheCard) {
  struct Case {
    std::vector<std::string> args;
    uint32_t rate;
  };
  const Case cases[] = {{{"-d", "alsa"}, 48000}, {{"-d", "alsa:default", "--rate", "44100"}, 44100}, {{}, 48000}};
  for (const Case& c : cases) {
    if (c.args.empty() && access(kSpeakerEventPath, W_OK) == 0) continue;  // auto takes the speaker there
    // The child finds the test's ALSA configuration in its environment.
    testing::ProgramRun run = testing::RunSpieluhr(c.args, "a4 p8 a8\r\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "a4 p8 a8\r\n");
    std::vector<int16_t> samples = Captured();
    // Quarter, eighth rest, eighth and final pause make 1050 ms: 50400 frames at 48000 Hz, 46305
    // at 44100 Hz.
    ASSERT_EQ(samples.size(), (500 + 250 + 250 + 50) * c.rate / 1000);
    const std::size_t noteFrames = 500 * c.rate / 1000;
    const std::size_t restFrames = 250 * c.rate / 1000;
    EXPECT_NEAR(MeasuredHz(Slice(samples, 0, noteFrames), c.rate), PcTimerHz(440), 0.5);
    auto silent = [&](std::size_t from, std::size_t count) {
      return std::all_of(samples.begin() + static_cast<std::ptrdiff_t>(from),
                         samples.begin() + static_cast<std::ptrdiff_t>(from + count), [](int16_t x) { return x == 0; });
    };
    // Silent once the ring of the note's last edge has faded.
    EXPECT_TRUE(silent(noteFrames + kStepResidualLength, restFrames - kStepResidualLength));
    // The second note lasts 250 ms like the rest before it, so restFrames serves as its length
    // too.
    EXPECT_FALSE(silent(noteFrames + restFrames, restFrames));
    EXPECT_TRUE(
        silent(samples.size() - 50 * c.rate / 1000 + kStepResidualLength, 50 * c.rate / 1000 - kStepResidualLength));
    unlink(capture_.c_str());
  }
}

TEST_F(AlsaThroughFile, AnUnknownPcmIsNamedInTheError) {
  std::string why;
  EXPECT_EQ(OpenAlsaDevice("nowhere", 48000, 25, why), nullptr);
  EXPECT_EQ(why.rfind("ALSA PCM 'nowhere': cannot open it: ", 0), 0u) << why;
}

TEST_F(AlsaThroughFile, TheLibrarySaysNothingOnStderr) {
  ::testing::internal::CaptureStderr();
  std::string why;
  // ALSA's library prints its errors on stderr by default; two opens that fail would bring such
  // lines out.
  OpenAlsaDevice("nowhere", 48000, 25, why);
  OpenAlsaDevice("hw:99", 48000, 25, why);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace spieluhr
