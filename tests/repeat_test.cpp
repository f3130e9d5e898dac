// Playing the score more than once (--repeat): every pass as the tune from its start,
// echoed again, with the E key, the break key and the endings that end the program.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "score_runner.h"

namespace spieluhr {
namespace {

using testing::RunScore;
using Tones = std::vector<RecordedTone>;
using Waits = std::vector<uint16_t>;

const std::string kWrong = "\r\nFalsches Zeichen\r\n";

struct RepeatCase {
  const char* name;
  std::string score;
  uint32_t passes;
  std::vector<ScriptedKey> keys;
  std::string echo;
  Tones tones;
  Waits waits;  // the closing 50 ms pause of each pass included
  int exitCode = 0;
};

void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.name; }

class Repeat : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(Repeat, EachPassIsTheWholeTuneFromItsStart) {
  const RepeatCase& c = GetParam();
  auto run = RunScore(c.score, c.keys, PlayerConfig{.passes = c.passes});
  EXPECT_EQ(run.echo, c.echo);
  EXPECT_EQ(run.device.tones, c.tones);
  EXPECT_EQ(run.device.waits, c.waits);
  EXPECT_EQ(run.result.exitCode, c.exitCode);
  EXPECT_FALSE(run.device.sounding);
  EXPECT_EQ(run.device.finishCalls, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Passes, Repeat,
    ::testing::Values(
        RepeatCase{"OnceIsAsAlways", "c4 d4", 1, {}, "c4 d4", {{0, 261, 500}, {500, 293, 500}}, {500, 500, 50}},
        RepeatCase{"ThreeTimes", "c4 d8\r\n", 3, {}, "c4 d8\r\nc4 d8\r\nc4 d8\r\n",
                   {{0, 261, 500}, {500, 293, 250}, {800, 261, 500}, {1300, 293, 250}, {1600, 261, 500},
                    {2100, 293, 250}},
                   {500, 250, 50, 500, 250, 50, 500, 250, 50}},
        // Tempo, key signature, reference pitch and octave shift start again at every pass.
        RepeatCase{"EveryPassStartsFromTheDefaults", "f4 %D1000 %#f %H220 + f4", 2, {},
                   "f4 %D1000 %#f %H220 + f4f4 %D1000 %#f %H220 + f4",
                   {{0, 348, 500}, {500, 372, 250}, {800, 348, 500}, {1300, 372, 250}},
                   {500, 250, 50, 500, 250, 50}},
        RepeatCase{"EndCommandEndsAPass", "c4 %E d4", 2, {}, "c4 %Ec4 %E", {{0, 261, 500}, {550, 261, 500}},
                   {500, 50, 500, 50}},
        RepeatCase{"WrongCharacterEndsAPass", "c4 x", 2, {}, "c4 x" + kWrong + "c4 x" + kWrong,
                   {{0, 261, 500}, {550, 261, 500}}, {500, 50, 500, 50}},
        RepeatCase{"KeySignatureWithoutLetterEndsThemAll", "c4 %#x", 3, {}, "c4 %#x", {{0, 261, 500}}, {500}},
        RepeatCase{"EndKeyEndsThemAll", "c4 d4", 0, {{1200, 'E'}}, "c4 d4c4 d", {{0, 261, 500}, {500, 293, 500},
                   {1050, 261, 500}}, {500, 500, 50, 500, 50}},
        RepeatCase{"BreakKeyEndsThemAll", "c4 d4", 0, {{1200, kBreakKey}}, "c4 d4c4 d",
                   {{0, 261, 500}, {500, 293, 500}, {1050, 261, 500}}, {500, 500, 50, 500}, 255},
        // Nothing to play but the closing pause: the key is taken between the passes.
        RepeatCase{"EndKeyBetweenPassesOfAnEmptyScore", "", 0, {{120, 'E'}}, "", {}, {50, 50, 50}},
        RepeatCase{"SpeedKeyBetweenPassesIsShownAndTheNextPassStartsAfresh", "c4", 2, {{520, 'S'}},
                   "c4\r\nTempo = 1900\r\nc4", {{0, 261, 500}, {550, 261, 500}}, {500, 50, 500, 50}}));

// A pipe cannot be read twice: the later passes play what the first one read.
TEST(Repeat, ScoreFromAPipeIsPlayedAgainFromWhatWasRead) {
  std::string score;
  for (int i = 0; i < 60; ++i) score += "c16 d16 ";  // several blocks of the reader
  score += "\r\n";
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  std::thread writer([&] {
    ASSERT_EQ(write(ends[1], score.data(), score.size()), static_cast<ssize_t>(score.size()));
    close(ends[1]);
  });
  auto run = testing::RunScoreFrom(ends[0], {}, PlayerConfig{.passes = 3});
  writer.join();
  close(ends[0]);
  EXPECT_EQ(run.echo, score + score + score);
  EXPECT_EQ(run.device.tones.size(), 360u);
  EXPECT_EQ(run.device.tones.back(), (RecordedTone{2 * (15000 + 50) + 14875, 293, 125}));
  EXPECT_EQ(run.result.exitCode, 0);
}

// Listeners follow the tune's time across the passes, closing pauses included, and hear one end.
TEST(Repeat, ListenersHearEveryPassOnOneClockAndOneEnd) {
  struct Heard final : PlayListener {
    void Note(const NoteEvent& note) override { onsets.push_back(note.atMs); }
    void Ended(const EndEvent& end) override { reasons.push_back(end.reason); }
    std::vector<uint64_t> onsets;
    std::vector<EndReason> reasons;
  } heard;
  auto run = RunScore("c4 d4 %E", {}, PlayerConfig{.listeners = {&heard}, .passes = 2});
  EXPECT_EQ(heard.onsets, (std::vector<uint64_t>{0, 500, 1050, 1550}));
  EXPECT_EQ(heard.reasons, std::vector<EndReason>{EndReason::EndCommand});
}

}  // namespace
}  // namespace spieluhr
