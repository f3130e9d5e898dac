#include "app/render.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "output/wav_sink.h"
#include "synth/synth_device.h"
#include "tests/external_tool.h"
#include "tests/run_program.h"

namespace spieluhr {
namespace {

using testing::RunSpieluhr;

struct Sound {
  bool opened = false;
  int rate = 0;
  int channels = 0;
  int format = 0;
  std::vector<int16_t> frames;
};

Sound ReadSound(const std::string& path) {
  Sound sound;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return sound;
  sound.opened = true;
  sound.rate = info.samplerate;
  sound.channels = info.channels;
  sound.format = info.format;
  int16_t block[4096];
  for (sf_count_t n; (n = sf_readf_short(file, block, 4096)) > 0;)
    sound.frames.insert(sound.frames.end(), block, block + n);
  sf_close(file);
  return sound;
}

uint64_t FrameAt(uint64_t ms, uint64_t rate) { return ms * rate / 1000; }

bool AllZero(const Sound& s, uint64_t from, uint64_t to) {
  for (uint64_t i = from; i < to; ++i)
    if (s.frames[i] != 0) return false;
  return true;
}

// The pitch from the sign changes between two frames well inside one tone.
double MeasuredHz(const Sound& s, uint64_t from, uint64_t to) {
  int changes = 0;
  uint64_t first = 0, last = 0;
  for (uint64_t i = from + 1; i < to; ++i) {
    if ((s.frames[i - 1] < 0) != (s.frames[i] < 0)) {
      if (changes == 0) first = i;
      last = i;
      ++changes;
    }
  }
  return changes < 2 ? 0 : (changes - 1) / 2.0 * s.rate / static_cast<double>(last - first);
}

class Render : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::MakeTempDir(); }
  void TearDown() override {
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") unlink((dir_ + "/" + name).c_str());
    }
    closedir(d);
    rmdir(dir_.c_str());
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    return names;
  }
  std::string dir_;
};

TEST_F(Render, WavHasEveryFrameOfTheTimelineWithItsPitchesAndSilences) {
  // a (440), a rest, c' (522), then e'' (1320 Hz): 250 + 125 + 500 + 125 ms, then the closing 50 ms.
  const std::string score = "%D1000\r\na4 p8 c'2 e''8\r\n";
  const std::string echo = score;
  for (uint32_t rate : {48000u, 44100u, 8000u}) {
    SCOPED_TRACE(rate);
    std::string path = dir_ + "/tune.wav";
    testing::ProgramRun run = RunSpieluhr({"--rate", std::to_string(rate), "-o", path}, score);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, echo);
    Sound s = ReadSound(path);
    ASSERT_TRUE(s.opened);
    // Below 4 GiB a plain RIFF WAVE with format 1, as the simplest readers want it.
    EXPECT_EQ(s.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(s.rate, static_cast<int>(rate));
    EXPECT_EQ(s.channels, 1);
    ASSERT_EQ(s.frames.size(), FrameAt(1050, rate));
    const struct {
      uint64_t fromMs, toMs;
      double hz;
    } parts[] = {{0, 250, PcTimerHz(440)},
                 {250, 375, 0},
                 {375, 875, PcTimerHz(522)},
                 {875, 1000, PcTimerHz(1320)},
                 {1000, 1050, 0}};
    for (const auto& part : parts) {
      SCOPED_TRACE(part.fromMs);
      uint64_t from = FrameAt(part.fromMs, rate), to = FrameAt(part.toMs, rate);
      if (part.hz == 0) {
        // Silent once the ring of the tone's last edge has faded.
        EXPECT_TRUE(AllZero(s, from + kStepResidualLength, to));
      } else {
        // The tone rises from its own first frame, band-limited.
        EXPECT_GT(*std::max_element(s.frames.begin() + static_cast<std::ptrdiff_t>(from),
                                    s.frames.begin() + static_cast<std::ptrdiff_t>(from + 4)),
                  0);
        EXPECT_NEAR(MeasuredHz(s, from, to), part.hz, part.hz * 0.01);
      }
    }
  }
}

// Tied pieces of one pitch sound as one note: the square's period runs on from one to the next.
TEST_F(Render, NotesOfOnePitchInARowSoundAsOneHeldTone) {
  const struct {
    const char* pieces;
    const char* held;
  } cases[] = {
      {"%D2000\r\na2 a8\r\n", "%D2500\r\na2\r\n"},                    // 1000 + 250 ms, the first ending mid-period
      {"%D1000\r\ncis'16 cis'16 cis'16\r\n", "%D1488\r\ncis'8\r\n"},  // 3 x 62 ms and 186 ms
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pieces);
    std::string piecesPath = dir_ + "/pieces.wav", heldPath = dir_ + "/held.wav";
    ASSERT_EQ(RunSpieluhr({"-o", piecesPath}, c.pieces).exitCode, 0);
    ASSERT_EQ(RunSpieluhr({"-o", heldPath}, c.held).exitCode, 0);
    Sound pieces = ReadSound(piecesPath), held = ReadSound(heldPath);
    std::size_t common = std::min(pieces.frames.size(), held.frames.size());
    ASSERT_GT(common, 0u);
    int largest = 0;
    for (std::size_t i = 0; i < common; ++i) largest = std::max(largest, std::abs(pieces.frames[i] - held.frames[i]));
    EXPECT_LE(largest, 1);
  }
}

// Python's wave module takes format 1 only: a file, standard output that is a file, and a pipe.
TEST_F(Render, PythonsWaveModuleReadsOurWav) {
  const std::string score = "%D1000 a4 p8 c'8";
  const std::string path = dir_ + "/t.wav";
  const std::string scorePath = dir_ + "/score.txt";
  testing::WriteFile(scorePath, score);
  const std::string read =
      "/usr/bin/python3 -c 'import sys, wave; w = wave.open(sys.argv[1]); "
      "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getcomptype(), "
      "len(w.readframes(1 << 30)) // 2, min(w.getnframes(), 1 << 31))' ";
  const std::string frames = std::to_string(FrameAt(550, 44100));
  const struct {
    const char* name;
    std::string command;
    std::string nframes;  ///< what the header says: a stream's is "as long as it lasts"
  } cases[] = {
      {"file", "-o " + path + " " + scorePath, frames},
      {"standard output to a file", "-o - " + scorePath + " > " + path, frames},
      {"pipe", "-o - " + scorePath + " | cat > " + path, std::to_string(0x7FFFFFFF)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ToolRun render = testing::RunTool(std::string(SPIELUHR_BINARY) + " -q --rate 44100 " + c.command);
    ASSERT_EQ(render.exitCode, 0) << render.output;
    testing::ToolRun run = testing::RunTool(read + path);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "1 2 44100 NONE " + frames + " " + c.nframes + "\n");
    unlink(path.c_str());
  }
}

// Until the RIFF size would pass 32 bits the header stays plain; beyond, the JUNK chunk becomes RF64's sizes.
TEST(WavHeader, BecomesRf64OnlyWhenTheSizesOutgrow32Bits) {
  auto u32 = [](const std::vector<uint8_t>& h, std::size_t at) {
    return static_cast<uint32_t>(h[at] | h[at + 1] << 8 | h[at + 2] << 16 | static_cast<uint32_t>(h[at + 3]) << 24);
  };
  auto u64 = [&](const std::vector<uint8_t>& h, std::size_t at) { return u32(h, at) | uint64_t{u32(h, at + 4)} << 32; };
  auto text = [](const std::vector<uint8_t>& h, std::size_t at) {
    return std::string(h.begin() + at, h.begin() + at + 4);
  };
  const uint64_t largestPlain = 0xFFFFFFFFull - 72;
  const struct {
    uint64_t dataBytes;
    const char* riff;
    const char* sizes;
    uint32_t riffSize, dataSize;
  } cases[] = {
      {0, "RIFF", "JUNK", 72, 0},
      {96000, "RIFF", "JUNK", 72 + 96000, 96000},
      {largestPlain, "RIFF", "JUNK", 0xFFFFFFFF, static_cast<uint32_t>(largestPlain)},
      {largestPlain + 2, "RF64", "ds64", 0xFFFFFFFF, 0xFFFFFFFF},
      {10'000'000'000, "RF64", "ds64", 0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dataBytes);
    std::vector<uint8_t> h = WavHeader(48000, c.dataBytes, true);
    ASSERT_EQ(h.size(), 80u);
    EXPECT_EQ(text(h, 0), c.riff);
    EXPECT_EQ(u32(h, 4), c.riffSize);
    EXPECT_EQ(text(h, 8), "WAVE");
    EXPECT_EQ(text(h, 12), c.sizes);
    EXPECT_EQ(u32(h, 16), 28u);
    bool rf64 = std::string(c.riff) == "RF64";
    EXPECT_EQ(u64(h, 20), rf64 ? c.dataBytes + 72 : 0);
    EXPECT_EQ(u64(h, 28), rf64 ? c.dataBytes : 0);
    EXPECT_EQ(u64(h, 36), rf64 ? c.dataBytes / 2 : 0);
    EXPECT_EQ(text(h, 48), "fmt ");
    EXPECT_EQ(u32(h, 52), 16u);
    EXPECT_EQ(h[56] | h[57] << 8, 1);  // PCM
    EXPECT_EQ(u32(h, 60), 48000u);
    EXPECT_EQ(text(h, 72), "data");
    EXPECT_EQ(u32(h, 76), c.dataSize);
  }
  // A stream's header, which cannot be fixed, has no room to make and says "as long as it lasts".
  std::vector<uint8_t> stream = WavHeader(8000, std::nullopt, false);
  ASSERT_EQ(stream.size(), 44u);
  EXPECT_EQ(u32(stream, 4), 0xFFFFFFFFu);
  EXPECT_EQ(text(stream, 12), "fmt ");
  EXPECT_EQ(u32(stream, 40), 0xFFFFFFFFu);
}

TEST_F(Render, RepeatedPassesFollowEachOtherAfterTheClosingPause) {
  std::string path = dir_ + "/twice.wav";
  testing::ProgramRun run = RunSpieluhr({"--repeat=2", "-o", path}, "%D1000 a4\r\n");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "%D1000 a4\r\n%D1000 a4\r\n");
  Sound s = ReadSound(path);
  ASSERT_EQ(s.frames.size(), FrameAt(600, 48000));
  for (uint64_t startMs : {0, 300}) {
    SCOPED_TRACE(startMs);
    EXPECT_NEAR(MeasuredHz(s, FrameAt(startMs, 48000), FrameAt(startMs + 250, 48000)), PcTimerHz(440), 4.4);
    EXPECT_TRUE(AllZero(s, FrameAt(startMs + 250, 48000) + kStepResidualLength, FrameAt(startMs + 300, 48000)));
  }
}

// a4 0-250, p8 -375, c'2 -875, %H432 e''8 -1000; fis4 -1250, g4. -1625, then the closing pause.
const std::string kPartScore = "%D1000\r\na4 p8 c'2 %H432 e''8\r\n%#f f4 g4.\r\n";

TEST_F(Render, PartSoundsAsTheWholeTuneCutAtItsStartAndStop) {
  const struct {
    std::string start, stop;
    uint64_t startMs, stopMs;
  } cases[] = {
      {"0.3", "0.9", 300, 900},       // both within notes
      {"2", "3:8", 0, 1250},          // a line, and the g4. at line 3 column 8
      {"2:10", "1.3", 875, 1300},     // the %H432 at column 11 is the first item from column 10 on
      {"3", "", 1000, 1625},          // to the end; the key mark before it still sharpens the f
      {"", "2:7", 0, 375},            // up to the c'2
      {"0.999", "1.001", 999, 1001},  // across the edge between two notes
  };
  for (uint32_t rate : {48000u, 44100u}) {
    std::string fullPath = dir_ + "/full.wav";
    ASSERT_EQ(RunSpieluhr({"-q", "--rate", std::to_string(rate), "-o", fullPath}, kPartScore).exitCode, 0);
    Sound full = ReadSound(fullPath);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(rate) + " " + c.start + " to " + c.stop);
      std::string path = dir_ + "/part.wav";
      std::vector<std::string> args = {"-q", "--rate", std::to_string(rate), "-o", path};
      if (!c.start.empty()) args.push_back("--start=" + c.start);
      if (!c.stop.empty()) args.push_back("--stop=" + c.stop);
      testing::ProgramRun run = RunSpieluhr(args, kPartScore);
      ASSERT_EQ(run.exitCode, 0) << run.err;
      Sound part = ReadSound(path);
      uint64_t from = FrameAt(c.startMs, rate), to = FrameAt(c.stopMs, rate);
      // The part, then the closing pause.
      ASSERT_EQ(part.frames.size(), FrameAt(c.stopMs + 50, rate) - from);
      EXPECT_TRUE(std::equal(part.frames.begin(), part.frames.begin() + static_cast<std::ptrdiff_t>(to - from),
                             full.frames.begin() + static_cast<std::ptrdiff_t>(from)));
    }
  }
}

TEST_F(Render, RepeatedPartFollowsItselfWithNoFrameDroppedOrDoubled) {
  for (const auto& [start, stop, startMs, stopMs] :
       {std::tuple{"0.3", "0.9", 300, 900}, std::tuple{"2", "3:8", 0, 1250}}) {
    SCOPED_TRACE(start);
    std::string onePath = dir_ + "/one.wav", threePath = dir_ + "/three.wav";
    std::vector<std::string> args = {"-q", std::string("--start=") + start, std::string("--stop=") + stop};
    std::vector<std::string> once = args, thrice = args;
    once.insert(once.end(), {"-o", onePath});
    thrice.insert(thrice.end(), {"--repeat=3", "-o", threePath});
    ASSERT_EQ(RunSpieluhr(once, kPartScore).exitCode, 0);
    ASSERT_EQ(RunSpieluhr(thrice, kPartScore).exitCode, 0);
    Sound one = ReadSound(onePath), three = ReadSound(threePath);
    auto length = static_cast<std::ptrdiff_t>(FrameAt(static_cast<uint64_t>(stopMs - startMs), 48000));
    // Three parts back to back, one closing pause at the end.
    ASSERT_EQ(three.frames.size(), static_cast<std::size_t>(3 * length) + FrameAt(50, 48000));
    auto at = [&](const Sound& s, std::ptrdiff_t i) { return s.frames.begin() + i; };
    EXPECT_TRUE(std::equal(at(three, 0), at(three, length), at(one, 0)));
    for (std::ptrdiff_t pass = 1; pass < 3; ++pass) {
      SCOPED_TRACE(pass);
      std::ptrdiff_t seam = pass * length;
      // At the seam the last edge's ring runs on into the next pass, band-limited: no step beyond the wave's own.
      for (std::ptrdiff_t i = seam - 2; i < seam + 2; ++i)
        EXPECT_LE(std::abs(three.frames[static_cast<std::size_t>(i + 1)] - three.frames[static_cast<std::size_t>(i)]),
                  2 * 32767 * 25 / 100);
      auto settled = static_cast<std::ptrdiff_t>(kStepResidualLength);
      EXPECT_TRUE(std::equal(at(three, seam + settled), at(three, seam + length), at(one, settled)));
    }
  }
}

TEST_F(Render, TempoScalesEveryTempoOfTheTune) {
  // At half the speed every tempo is doubled: the start tempo and the %D.
  const std::pair<std::string, std::string> cases[] = {
      {"a4 %D1000 c'8.", "%D4000 a4 %D2000 c'8."},
      {"%D999 a4 h3", "%D1998 a4 h3"},
  };
  for (const auto& [score, twiceAsLong] : cases) {
    SCOPED_TRACE(score);
    std::string slowPath = dir_ + "/slow.wav", writtenPath = dir_ + "/written.wav";
    ASSERT_EQ(RunSpieluhr({"-q", "--tempo=50", "-o", slowPath}, score).exitCode, 0);
    ASSERT_EQ(RunSpieluhr({"-q", "-o", writtenPath}, twiceAsLong).exitCode, 0);
    EXPECT_EQ(ReadSound(slowPath).frames, ReadSound(writtenPath).frames);
  }
}

TEST_F(Render, OneSynthesizerServesTheFile) {
  // Tones at or below 18 Hz and at or above half the rate are silence, as on the sound card.
  const std::string score = "%D1000 a,,,,,4 a''''4";  // 13 Hz and 7040 Hz
  std::string path = dir_ + "/t.wav";
  ASSERT_EQ(RunSpieluhr({"-q", "--rate", "8000", "-o", path}, score).exitCode, 0);
  Sound s = ReadSound(path);
  ASSERT_EQ(s.frames.size(), FrameAt(550, 8000));
  EXPECT_TRUE(AllZero(s, 0, s.frames.size()));
  ASSERT_EQ(RunSpieluhr({"-q", "--rate", "16000", "--volume", "100", "-o", path}, score).exitCode, 0);
  s = ReadSound(path);
  EXPECT_TRUE(AllZero(s, 0, FrameAt(250, 16000)));
  EXPECT_NEAR(MeasuredHz(s, FrameAt(250, 16000), FrameAt(500, 16000)), PcTimerHz(7040), 70);
}

TEST_F(Render, FileIsCompleteAtEveryKindOfEnd) {
  struct Case {
    const char* name;
    std::string score;
    testing::StdoutTo stdoutTo;
    int exitCode;
    uint64_t lengthMs;  ///< what the file holds, the closing pause included where there is one
  };
  const Case cases[] = {
      {"end of score", "%D1000 c4 d4", testing::StdoutTo::File, 0, 550},
      {"end command", "%D1000 c4 %E d4", testing::StdoutTo::File, 0, 300},
      {"wrong character", "%D1000 c4 x d4", testing::StdoutTo::File, 0, 300},
      {"key signature abort", "%D1000 c4 %#x d4", testing::StdoutTo::File, 0, 250},
      {"key signature abort before a note", "%#x", testing::StdoutTo::File, 0, 0},
      // The echo's buffer of 128 bytes fills in the blanks after d4, while c4 has sounded.
      {"run-time error on stdout", "%D1000 c4 d4" + std::string(200, ' ') + "e4", testing::StdoutTo::BrokenPipe, 32,
       250},
  };
  for (const char* extension : {".wav", ".flac", ".ogg"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + extension);
      std::string path = dir_ + "/end" + extension;
      testing::ProgramRun run = RunSpieluhr({"-o", path}, c.score, c.stdoutTo);
      EXPECT_EQ(run.exitCode, c.exitCode);
      Sound s = ReadSound(path);
      ASSERT_TRUE(s.opened);
      EXPECT_EQ(s.frames.size(), FrameAt(c.lengthMs, 48000));
      EXPECT_EQ(Names(), std::vector<std::string>{"end" + std::string(extension)});
      unlink(path.c_str());
    }
  }
}

TEST_F(Render, FlacIsLosslessAndOggIsVorbis) {
  const std::string score = "%D1000 a4 p4 h8";
  ASSERT_EQ(RunSpieluhr({"-q", "-o", dir_ + "/t.wav"}, score).exitCode, 0);
  ASSERT_EQ(RunSpieluhr({"-q", "-o", dir_ + "/t.flac"}, score).exitCode, 0);
  ASSERT_EQ(RunSpieluhr({"-q", "-o", dir_ + "/t.ogg"}, score).exitCode, 0);
  Sound wav = ReadSound(dir_ + "/t.wav"), flac = ReadSound(dir_ + "/t.flac"), ogg = ReadSound(dir_ + "/t.ogg");
  EXPECT_EQ(flac.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  EXPECT_EQ(flac.frames, wav.frames);
  EXPECT_EQ(ogg.format, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
  EXPECT_EQ(ogg.frames.size(), wav.frames.size());
}

TEST_F(Render, ExistingFileIsReplacedWholeAndKeepsItsMode) {
  std::string path = dir_ + "/t.wav";
  testing::WriteFile(path, "old");
  chmod(path.c_str(), 0640);
  ASSERT_EQ(RunSpieluhr({"-q", "-o", path}, "c16").exitCode, 0);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(ReadSound(path).frames.size(), FrameAt(175, 48000));
  EXPECT_EQ(Names(), std::vector<std::string>{"t.wav"});

  // Through a link: the file it points to is replaced, the link stays.
  std::string link = dir_ + "/link.wav";
  ASSERT_EQ(symlink("t.wav", link.c_str()), 0);
  ASSERT_EQ(RunSpieluhr({"-q", "-o", link}, "c8").exitCode, 0);
  struct stat linkStat {};
  ASSERT_EQ(lstat(link.c_str(), &linkStat), 0);
  EXPECT_TRUE(S_ISLNK(linkStat.st_mode));
  EXPECT_EQ(ReadSound(path).frames.size(), FrameAt(300, 48000));
}

TEST_F(Render, FifoAndDevicesAreWrittenDirectly) {
  ASSERT_EQ(RunSpieluhr({"-q", "-o", "/dev/null"}, "c4").exitCode, 0);
  // A stream's header cannot be fixed at the end; libsndfile reads each up to the end of the data.
  for (const char* extension : {"wav", "flac", "ogg"}) {
    SCOPED_TRACE(extension);
    std::string fifo = dir_ + "/pipe." + extension;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string copy = dir_ + "/copy." + extension;
    std::thread reader([&] {
      int in = open(fifo.c_str(), O_RDONLY);
      int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      char buffer[4096];
      for (ssize_t n; (n = read(in, buffer, sizeof buffer)) > 0;) ASSERT_EQ(write(out, buffer, n), n);
      close(in);
      close(out);
    });
    testing::ProgramRun run = RunSpieluhr({"-q", "-o", fifo}, "%D1000 a4");
    reader.join();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    Sound s = ReadSound(copy);
    ASSERT_TRUE(s.opened);
    // Ogg Vorbis is lossy and its decoder may pad the last block.
    if (std::string(extension) == "ogg") {
      EXPECT_NEAR(static_cast<double>(s.frames.size()), static_cast<double>(FrameAt(300, 48000)), 2048);
    } else {
      EXPECT_EQ(s.frames.size(), FrameAt(300, 48000));
    }
    EXPECT_NEAR(MeasuredHz(s, 0, FrameAt(250, 48000)), PcTimerHz(440), 4.4);
  }
}

TEST_F(Render, FileThatCannotBeCreatedStopsBeforeTheScore) {
  testing::ProgramRun run = RunSpieluhr({"-o", dir_ + "/no/such/folder.wav"}, "c");
  EXPECT_EQ(run.exitCode, 73);
  EXPECT_EQ(run.err, "spieluhr: cannot create '" + dir_ + "/no/such/folder.wav': No such file or directory\n");
  EXPECT_EQ(run.out, "");  // the score is not read
}

// The score is written as it comes, so that the renderer is still busy when a test wants it to be.
struct RenderingChild {
  pid_t pid = -1;
  int score = -1;  ///< the write end of the score's pipe
};

RenderingChild StartRendering(const std::vector<std::string>& args) {
  std::vector<std::string> argvStrings{SPIELUHR_BINARY};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  int score[2];
  if (pipe(score) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    dup2(score[0], STDIN_FILENO);
    close(score[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(score[0]);
  return {child, score[1]};
}

// Until the child sleeps in a kernel function whose name holds `where` (20 s at most); where the
// kernel does not tell (a sleeping process's wchan is "0"), half a second after it first sleeps.
void WaitUntilSleepingIn(pid_t child, const std::string& where) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    const testing::ProcessState now = testing::StateOf(child);
    if (now.wchan.find(where) != std::string::npos) return;
    if (now.state == 'S' && now.wchan == "0") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

int WaitStatus(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The kinds of target the shell's > writes: each is written, or refused and left alone, as > would.
TEST_F(Render, TargetsAreWrittenWhereTheShellWouldWriteThem) {
  const bool root = getuid() == 0;
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);  // the normal user may make files here
  const std::string score = "%D1000 c4";
  const uint64_t frames = FrameAt(300, 48000);
  struct Case {
    const char* name;
    std::string target;  ///< the name given to -o, in dir_
    std::function<void(const std::string& path)> prepare;
    bool asNormalUser;
    int exitCode;
    std::function<void(const std::string& path)> check;
  };
  const std::string longName = std::string(246, 'n') + ".wav";
  const std::string longestName = std::string(251, 'n') + ".wav";
  const Case cases[] = {
      {"write-protected file", "w.wav",
       [](const std::string& path) {
         testing::WriteFile(path, "keep");
         chmod(path.c_str(), 0444);
       },
       true, 73, [&](const std::string& path) { EXPECT_TRUE(testing::ReadFile(path) == "keep"); }},
      {"file of another owner, replaced by root", "other.wav",
       [](const std::string& path) {
         testing::WriteFile(path, "old");
         chmod(path.c_str(), 0640);
         ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
       },
       false, 0,
       [&](const std::string& path) {
         struct stat st {};
         ASSERT_EQ(stat(path.c_str(), &st), 0);
         EXPECT_EQ(st.st_uid, 65534u);
         EXPECT_EQ(st.st_gid, 65534u);
         EXPECT_EQ(st.st_mode & 07777, 0640u);
         EXPECT_EQ(ReadSound(path).frames.size(), frames);
       }},
      {"file with a second hard link", "linked.wav",
       [&](const std::string& path) {
         testing::WriteFile(path, std::string(300000, 'x'));
         ASSERT_EQ(link(path.c_str(), (dir_ + "/second.wav").c_str()), 0);
       },
       false, 0,
       [&](const std::string& path) {
         struct stat first {
         }, second{};
         ASSERT_EQ(stat(path.c_str(), &first), 0);
         ASSERT_EQ(stat((dir_ + "/second.wav").c_str(), &second), 0);
         EXPECT_EQ(first.st_ino, second.st_ino);
         EXPECT_EQ(first.st_nlink, 2u);
         EXPECT_EQ(ReadSound(dir_ + "/second.wav").frames.size(), frames);
         unlink((dir_ + "/second.wav").c_str());
       }},
      {"writable file in a read-only folder", "ro/w.wav",
       [&](const std::string& path) {
         ASSERT_EQ(mkdir((dir_ + "/ro").c_str(), 0755), 0);
         testing::WriteFile(path, std::string(300000, 'x'));
         chmod(path.c_str(), 0666);
         chmod((dir_ + "/ro").c_str(), 0555);
       },
       true, 0,
       [&](const std::string& path) {
         EXPECT_EQ(ReadSound(path).frames.size(), frames);
         chmod((dir_ + "/ro").c_str(), 0755);
         unlink(path.c_str());
         rmdir((dir_ + "/ro").c_str());
       }},
      {"dangling symbolic link", "dangling.wav",
       [&](const std::string& path) { ASSERT_EQ(symlink("made.wav", path.c_str()), 0); }, false, 0,
       [&](const std::string& path) {
         struct stat st {};
         ASSERT_EQ(lstat(path.c_str(), &st), 0);
         EXPECT_TRUE(S_ISLNK(st.st_mode));
         EXPECT_TRUE(IsRegularFile(dir_ + "/made.wav"));
         EXPECT_EQ(ReadSound(path).frames.size(), frames);
         unlink((dir_ + "/made.wav").c_str());
       }},
      {"name of 250 characters", longName, [](const std::string&) {}, false, 0,
       [&](const std::string& path) { EXPECT_EQ(ReadSound(path).frames.size(), frames); }},
      {"name of 255 characters over an old file", longestName,
       [](const std::string& path) { testing::WriteFile(path, "old"); }, false, 0,
       [&](const std::string& path) { EXPECT_EQ(ReadSound(path).frames.size(), frames); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!root && !c.asNormalUser) continue;  // another owner's file can only be made by root
    std::string path = dir_ + "/" + c.target;
    c.prepare(path);
    testing::ProgramRun run = RunSpieluhr({"-q", "-o", path}, score, testing::StdoutTo::File,
                                          c.asNormalUser ? testing::BecomeNormalUser : std::function<void()>{});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    if (c.exitCode == 73) {
      EXPECT_EQ(run.err, "spieluhr: cannot create '" + path + "': Permission denied\n");
    }
    c.check(path);
    for (const std::string& name : Names()) EXPECT_NE(name[0], '.') << "a temporary is left: " << name;
    unlink(path.c_str());
  }
}

// Standard output as the target: the sound file alone goes there, never mixed with the echo.
TEST_F(Render, SoundFileOnStandardOutputHasNoEchoInIt) {
  const std::string score = "%D1000 c4 d4\r\n";
  const struct {
    std::vector<std::string> args;
    testing::StdoutTo stdoutTo;
    std::string magic;
  } cases[] = {
      {{"-o", "/dev/stdout"}, testing::StdoutTo::Pipe, "RIFF"},
      {{"-o", "/dev/stdout"}, testing::StdoutTo::File, "RIFF"},
      {{"-o", "-"}, testing::StdoutTo::Pipe, "RIFF"},
      {{"-o", "-"}, testing::StdoutTo::File, "RIFF"},
      {{"-o", "-", "--format", "flac"}, testing::StdoutTo::Pipe, "fLaC"},
      {{"--format=ogg", "-o", "-"}, testing::StdoutTo::Pipe, "OggS"},
      {{"-o", "-", "--format", "mid"}, testing::StdoutTo::Pipe, "MThd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + (c.stdoutTo == testing::StdoutTo::Pipe ? " pipe" : " file"));
    testing::ProgramRun run = RunSpieluhr(c.args, score, c.stdoutTo);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, 4), c.magic);
    EXPECT_EQ(run.out.find("c4 d4"), std::string::npos) << "the echo is in the file";
    if (c.magic == "MThd") continue;
    testing::WriteFile(dir_ + "/copy", run.out);
    EXPECT_EQ(ReadSound(dir_ + "/copy").frames.size(), FrameAt(550, 48000));
    unlink((dir_ + "/copy").c_str());
  }
}

// An export is built in memory: a day of tune, or two million notes and rests, is the most it takes.
TEST_F(Render, AnExportOfMoreThanADayIsRefusedAndNotWritten) {
  const struct {
    std::string score;
    std::string repeat;
    int exitCode;
  } cases[] = {
      {"%D32767 c1\r\n", "--repeat=2000", 0},     // 18 hours
      {"%D32767 c1\r\n", "--repeat=3000", 2},     // 27 hours
      {"%D1 c64\r\n", "--repeat=2147483647", 2},  // notes of no time
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.score + c.repeat);
    std::string path = dir_ + "/lang.abc";
    testing::ProgramRun run = RunSpieluhr({"-q", c.repeat, "-o", path}, c.score);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(access(path.c_str(), F_OK) == 0, c.exitCode == 0);
    if (c.exitCode != 0) {
      EXPECT_NE(run.err.find("not written: an export holds at most 24 hours"), std::string::npos) << run.err;
    }
    unlink(path.c_str());
  }
}

// The echo that would show "Falsches Zeichen" is off when the file is standard output: stderr tells it instead.
TEST_F(Render, AWrongCharacterIsToldOnStderrWhenTheFileTakesTheEchosPlace) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-o", "-", "--format=abc"}, "spieluhr: <stdin>:1:7: 'x' cannot begin a note\n"},
      {{"-o", "-"}, "spieluhr: <stdin>:1:7: 'x' cannot begin a note\n"},
      {{"-o", "/dev/stdout", "--format=mid"}, "spieluhr: <stdin>:1:7: 'x' cannot begin a note\n"},
      {{"-q", "-o", "-", "--format=abc"}, ""},
      {{"-o", dir_ + "/w.abc"}, ""},  // the echo shows it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    testing::ProgramRun run = RunSpieluhr(c.args, "c4 d4 x e4");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, c.err);
  }
}

// Every signal whose default action ends the program removes the temporary and ends it the same way.
TEST_F(Render, EveryEndingSignalRemovesTheTemporary) {
  std::string path = dir_ + "/t.wav";
  const std::vector<int> faults = {SIGSEGV, SIGABRT, SIGBUS, SIGSYS};
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPROF, SIGVTALRM, SIGXCPU, SIGPOLL,
                  SIGPWR, SIGSTKFLT, SIGRTMIN, SIGRTMAX, SIGSEGV, SIGABRT, SIGBUS, SIGSYS}) {
    SCOPED_TRACE(strsignal(sig));
    // A fault goes on to the action it had: in a sanitizer build that is its report, which aborts.
    bool fault = std::find(faults.begin(), faults.end(), sig) != faults.end();
    testing::WriteFile(path, "old");
    RenderingChild child = StartRendering({"-q", "-o", path});
    ASSERT_EQ(write(child.score, "c4 d4 ", 6), 6);
    WaitUntilSleepingIn(child.pid, "pipe");  // waiting for more of the score
    EXPECT_EQ(Names().size(), 2u);           // the temporary beside the old file
    kill(child.pid, sig);
    int status = WaitStatus(child.pid);
    close(child.score);
    EXPECT_TRUE(WIFSIGNALED(status) && (WTERMSIG(status) == sig || (fault && WTERMSIG(status) == SIGABRT))) << status;
    EXPECT_EQ(testing::ReadFile(path), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"t.wav"});
  }
}

// Written in place, the file cannot stay as it was; at a signal it holds the tune up to there, complete.
TEST_F(Render, FileWrittenInPlaceIsCompleteAtASignal) {
  std::string path = dir_ + "/t.wav";
  testing::WriteFile(path, "old");
  ASSERT_EQ(link(path.c_str(), (dir_ + "/second.wav").c_str()), 0);
  RenderingChild child = StartRendering({"-q", "-o", path});
  ASSERT_EQ(write(child.score, "%D1000 c4 d4 ", 13), 13);
  WaitUntilSleepingIn(child.pid, "pipe");  // c4 is in the file, d4 waits for what follows it
  kill(child.pid, SIGTERM);
  int status = WaitStatus(child.pid);
  close(child.score);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  Sound s = ReadSound(dir_ + "/second.wav");
  ASSERT_TRUE(s.opened);
  EXPECT_GE(s.frames.size(), FrameAt(250, 48000));  // c4, and d4 as far as it was heard of
  EXPECT_NEAR(MeasuredHz(s, 0, FrameAt(250, 48000)), PcTimerHz(261), 3);
  EXPECT_EQ(Names().size(), 2u);
}

TEST_F(Render, FileSizeLimitIsAFailedWrite) {
  std::string path = dir_ + "/big.wav";
  testing::ProgramRun run = RunSpieluhr({"-q", "-o", path}, "%D1000 c1 c1 c1", testing::StdoutTo::File, [] {
    rlimit limit{100 * 1024, 100 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exitCode, 74);
  EXPECT_EQ(run.err, "spieluhr: cannot write '" + path + "': File too large\n");
  EXPECT_TRUE(Names().empty());
}

TEST_F(Render, SignalWhileWaitingForTheReaderOfAFifoEndsByIt) {
  std::string fifo = dir_ + "/pipe.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  RenderingChild child = StartRendering({"-q", "-o", fifo});
  WaitUntilSleepingIn(child.pid, "wait_for_partner");  // in the open of the FIFO, waiting for a reader
  kill(child.pid, SIGTERM);
  int status = WaitStatus(child.pid);
  close(child.score);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

TEST_F(Render, FailuresHaveTheirCodeAndPlainReason) {
  std::string score = dir_ + "/same.txt";
  testing::WriteFile(score, "c4\r\n");
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string firstLine;
  } cases[] = {
      {{"-o", "/dev/full"}, 74, "spieluhr: cannot write '/dev/full': No space left on device"},
      {{"--format=flac", "-o", "/dev/full"}, 74, "spieluhr: cannot write '/dev/full': No space left on device"},
      {{"--format=ogg", "-o", "/dev/full"}, 74, "spieluhr: cannot write '/dev/full': No space left on device"},
      {{"--format=mid", "-o", "/dev/full"}, 74, "spieluhr: cannot write '/dev/full': No space left on device"},
      {{"--rate", "250000", "-o", dir_ + "/t.ogg"},
       2,
       "spieluhr: Ogg Vorbis cannot hold a rate of 250000 Hz: at most 200000"},
      {{"--format=wav", "-o", score, score},
       2,
       "spieluhr: '" + score + "' is the score itself: the output needs another file"},
      {{"--format=wav", "-o", score, "-"},
       2,
       "spieluhr: '" + score + "' is the score itself: the output needs another file"},
      {{"-o", dir_ + "/t.wav", "-d", "alsa"},
       2,
       "spieluhr: --device cannot be used with --output '" + dir_ + "/t.wav' (WAV)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    int in = open(score.c_str(), O_RDONLY);  // the score on stdin where "-" is given
    testing::ProgramRun run = RunSpieluhr(c.args, "", testing::StdoutTo::File, [&] { dup2(in, STDIN_FILENO); });
    close(in);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.firstLine);
    if (c.exitCode == 2) {
      EXPECT_EQ(run.out, "");  // refused before the score is read
    }
    EXPECT_EQ(testing::ReadFile(score), "c4\r\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"same.txt"});
  }
}

}  // namespace
}  // namespace spieluhr
