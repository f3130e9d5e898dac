// Note names, accidentals, octave marks and the pitch table.

#include "score/notes.h"

#include <gtest/gtest.h>

#include "score_runner.h"

namespace spieluhr {
namespace {

using testing::RunScore;

// The reference has to be set before BuildPitchTable, which works the entries out from it.
PlayerState StateAt(double referencePitch) {
  PlayerState s;
  s.ReferencePitch = referencePitch;
  BuildPitchTable(s);
  return s;
}

TEST(PitchTable, HoldsThePythagoreanValuesAt440) {
  const uint16_t expected[] = {0,   244, 261, 278, 275, 293, 313, 309, 330, 352, 326,
                               348, 371, 366, 391, 418, 412, 440, 470, 464, 495, 529};
  PlayerState s = StateAt(440);
  // Entry 2 as an example: 440 * 16 / 27 = 260.7, so 261. The loop starts at 1 because entry 0 is
  // no note.
  for (int i = 1; i <= kBSharpIndex; ++i) EXPECT_EQ(s.PitchTable[i], expected[i]) << "entry " << i;
}

TEST(PitchTable, RoundsHalvesAwayFromZeroAndKeepsTheLow16Bits) {
  EXPECT_EQ(StateAt(406).PitchTable[8], 305);   // e: 304.5
  EXPECT_EQ(StateAt(436).PitchTable[20], 491);  // h: 490.5
  EXPECT_EQ(StateAt(432).PitchTable[2], 256);
  // A negative result is kept as its low 16 bits: -440 is stored as 65096.
  EXPECT_EQ(StateAt(-440).PitchTable[17], static_cast<uint16_t>(-440));
  EXPECT_EQ(StateAt(-406).PitchTable[8], static_cast<uint16_t>(-305));
  // 32767 * 131072 / 177147 = 24244.4; -32768 * 9 / 8 = -36864 wraps.
  EXPECT_EQ(StateAt(32767).PitchTable[10], 24244);
  EXPECT_EQ(StateAt(-32768).PitchTable[20], static_cast<uint16_t>(-36864));
  // With a reference of 1 the ratios run from about 0.55 upwards and stay below 1.5, so each entry
  // rounds to 1.
  for (double ref : {0.0, 1.0}) {
    PlayerState s = StateAt(ref);
    for (int i = 1; i <= kPitchEntries; ++i) EXPECT_EQ(s.PitchTable[i], ref) << "entry " << i;
  }
}

TEST(PitchTable, MatchesExactRationalRoundingForEveryReferencePitch) {
  // These arrays count from 0 and the pitch table from 1, so element i belongs to entry i + 1.
  static constexpr int64_t kP[] = {32768, 16,    81, 4096, 2,    729, 512,  3,   6561, 131072, 64,
                                   27,    16384, 8,  243,  2048, 1,   2187, 256, 9,    19683};
  static constexpr int64_t kQ[] = {59049, 27,    128, 6561, 3,    1024, 729,  4,   8192, 177147, 81,
                                   32,    19683, 9,   256,  2187, 1,    2048, 243, 8,    16384};
  PlayerState s;
  for (int ref = -32768; ref <= 32767; ++ref) {
    s.ReferencePitch = ref;
    BuildPitchTable(s);
    for (int i = 0; i < kBSharpIndex; ++i) {
      int64_t num = ref * kP[i];
      // For 436 * 9 / 8 this is (7848 + 8) / 16 = 491, the rounding of 490.5.
      int64_t magnitude = ((num < 0 ? -num : num) * 2 + kQ[i]) / (2 * kQ[i]);  // half away from zero
      auto want = static_cast<uint16_t>(static_cast<uint64_t>(num < 0 ? -magnitude : magnitude));
      // ASSERT stops at the first mismatch; a faulty ratio would otherwise report tens of
      // thousands of lines.
      ASSERT_EQ(s.PitchTable[i + 1], want) << "reference " << ref << " entry " << i + 1;
    }
  }
}

struct NoteCase {
  const char* score;
  uint16_t hz;  // the first tone; 0 when the score plays none
  // When it plays none: every wait, and why the tune ended, so that a rest, a note of pitch 0
  // and the stop value cannot pass for each other.
  std::vector<uint16_t> silentWaits = {};
  EndReason end = EndReason::ScoreEnd;
};

class EndListener final : public PlayListener {
 public:
  void Ended(const EndEvent& e) override { reason = e.reason; }
  // Starts with a reason that no case expects, so a silent case fails if Ended is never called.
  EndReason reason = EndReason::ReadError;
};

class FirstTone : public ::testing::TestWithParam<NoteCase> {};

TEST_P(FirstTone, Sounds) {
  const NoteCase& c = GetParam();
  EndListener end;
  auto run = RunScore(c.score, {}, PlayerConfig{.listeners = {&end}});
  if (c.hz == 0) {
    EXPECT_TRUE(run.device.tones.empty());
    // The waits tell the silent cases apart: a rest waits its length and then the closing 50 ms,
    // the stop value only the 50.
    EXPECT_EQ(run.device.waits, c.silentWaits);
    EXPECT_EQ(end.reason, c.end);
  } else {
    ASSERT_FALSE(run.device.tones.empty());
    EXPECT_EQ(run.device.tones[0].hz, c.hz);
  }
}

// Blanks and line ends inside a name do not split it, and upper case means the same as lower. cis
// at 278 and des at 275 are different pitches in this tuning. A rest without a length lasts a
// whole note, 2000 ms at the start tempo, and P4 a quarter of that.
INSTANTIATE_TEST_SUITE_P(NoteNames, FirstTone,
                         ::testing::Values(NoteCase{"cis", 278}, NoteCase{"ci", 278}, NoteCase{"CIS", 278},
                                           NoteCase{"Cis", 278}, NoteCase{"ces", 244}, NoteCase{"ce", 244},
                                           NoteCase{"c:", 261}, NoteCase{"c is", 278}, NoteCase{"c\r\nis", 278},
                                           NoteCase{"des", 275}, NoteCase{"dis", 313}, NoteCase{"es", 309},
                                           NoteCase{"e", 330}, NoteCase{"eis", 352}, NoteCase{"ei", 352},
                                           NoteCase{"fes", 326}, NoteCase{"fis", 371}, NoteCase{"ges", 366},
                                           NoteCase{"gis", 418}, NoteCase{"as", 412}, NoteCase{"ass", 412},
                                           NoteCase{"ais", 470}, NoteCase{"A", 440}, NoteCase{"b", 464},
                                           NoteCase{"B", 464}, NoteCase{"h", 495}, NoteCase{"H:", 495},
                                           NoteCase{"p", 0, {2000, 50}}, NoteCase{"P4", 0, {500, 50}}));

// Eight marks up shift 261 to 66816, of which the low 16 bits are 1280. Eight down leave 1, the
// stop value, and nine leave 0, a silent note of full length. "++c," gives 520 and not 522 because
// the comma halves 261 to 130 before the two octaves are added.
INSTANTIATE_TEST_SUITE_P(OctaveMarks, FirstTone,
                         ::testing::Values(NoteCase{"c'", 522}, NoteCase{"c''", 1044}, NoteCase{"c,", 130},
                                           NoteCase{"c,,", 65}, NoteCase{"c '", 522}, NoteCase{"c,'", 130},
                                           NoteCase{"c''''''''", 1280},
                                           NoteCase{"c,,,,,,,,", 0, {50}, EndReason::StopNote},
                                           NoteCase{"c,,,,,,,,,", 0, {2000, 50}}, NoteCase{"p'4", 0, {500, 50}},
                                           NoteCase{"++c", 1044}, NoteCase{"-c", 130}, NoteCase{"+-+c", 522},
                                           NoteCase{"++c,", 520}, NoteCase{"-c'", 261}));

// A colon or an accidental written on the note overrides the signature, "b" ignores it, the last
// mark for a letter wins, and other letters stay as they are.
INSTANTIATE_TEST_SUITE_P(KeySignature, FirstTone,
                         ::testing::Values(NoteCase{"%#f f", 371}, NoteCase{"%#f f:", 348}, NoteCase{"%#f fes", 326},
                                           NoteCase{"%Be e", 309}, NoteCase{"%Be e:", 330}, NoteCase{"%Bh h", 464},
                                           NoteCase{"%Bh h:", 495}, NoteCase{"%#h b", 464}, NoteCase{"%#h h", 529},
                                           NoteCase{"%#h h:", 495}, NoteCase{"%#H H", 529}, NoteCase{"%#a a", 470},
                                           NoteCase{"%Ba a", 412}, NoteCase{"%BC c", 244}, NoteCase{"%#d d", 313},
                                           NoteCase{"%Bg %#g g", 418}, NoteCase{"%#c d", 293}));

TEST(OctaveShift, AppliesEverySizeInConstantTimeWithTheLoopsResult) {
  EXPECT_EQ(ShiftOctaves(261, 2), 1044);
  EXPECT_EQ(ShiftOctaves(261, -1), 130);
  EXPECT_EQ(ShiftOctaves(261, 8), 1280);
  // Only the lowest bit survives, moved up to bit 15.
  EXPECT_EQ(ShiftOctaves(0x8001, 15), 0x8000);
  EXPECT_EQ(ShiftOctaves(0xFFFF, 16), 0);
  // The highest bit is all that is left, and one octave further down nothing is.
  EXPECT_EQ(ShiftOctaves(0xFFFF, -15), 1);
  EXPECT_EQ(ShiftOctaves(0xFFFF, -16), 0);
  // The extremes of a 16-bit octave count must give 0 as well, though a plain C++ shift by so much
  // is undefined.
  EXPECT_EQ(ShiftOctaves(0xFFFF, 32767), 0);
  EXPECT_EQ(ShiftOctaves(0xFFFF, -32768), 0);
}

TEST(OctaveShift, BringingANoteToOneHertzEndsTheTuneSilently) {
  auto run = RunScore("--------c d");  // 261 >> 8 = 1
  // The d is echoed because it was read ahead while looking for octave marks, but it is never
  // played.
  EXPECT_EQ(run.echo, "--------c d");
  EXPECT_TRUE(run.device.tones.empty());
  // Just the closing pause: the note that became 1 Hz does not wait its length.
  EXPECT_EQ(run.device.waits, std::vector<uint16_t>{50});
}

}  // namespace
}  // namespace spieluhr
