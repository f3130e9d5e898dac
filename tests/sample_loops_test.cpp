#include "synth/sample_loops.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "synth/band_limited_step.h"

namespace spieluhr {
namespace {

// The vector loops round exactly as the plain ones: the same samples bit for bit, ties and overflows included.
class EveryVersion : public testing::Test {
 protected:
  const SampleLoops& plain = RunnableSampleLoops().front();
  const BandLimitedStep& step = BandLimitedStep::Get();
  std::mt19937 random{19};

  StepPhase AnyPhase() { return step.PhaseAt(std::uniform_real_distribution<double>(0, 1)(random)); }
  // Edge heights of a tone (twice a level) and of a move to or from silence, at any volume.
  float AnyHeight() {
    int level = std::uniform_int_distribution<int>(0, 30000)(random);
    return static_cast<float>(std::uniform_int_distribution<int>(0, 1)(random) ? 2 * level : -level);
  }
  // Sums of corrections as they come, and ones that put a sample on a half, past full scale, or on -0.
  float AnyCorrection(int16_t level) {
    switch (std::uniform_int_distribution<int>(0, 4)(random)) {
      case 0:
        return static_cast<float>(std::uniform_int_distribution<int>(-200, 200)(random)) + 0.5f;
      case 1:
        return static_cast<float>(std::uniform_int_distribution<int>(-70000, 70000)(random)) - level;
      case 2:
        return -0.0f;
      default:
        return std::uniform_real_distribution<float>(-3000, 3000)(random);
    }
  }
  int16_t AnyLevel() { return static_cast<int16_t>(std::uniform_int_distribution<int>(-32768, 32767)(random)); }
};

TEST_F(EveryVersion, AddsTheStepAsThePlainLoop) {
  for (const SampleLoops& loops : RunnableSampleLoops()) {
    for (int round = 0; round < 2000; ++round) {
      StepPhase phase = AnyPhase();
      float height = AnyHeight();
      std::array<float, kStepResidualLength> expected{}, got{};
      for (std::size_t k = 0; k < expected.size(); ++k)
        expected[k] = got[k] = std::uniform_real_distribution<float>(-20000, 20000)(random);
      plain.addStep(expected.data(), phase, height);
      loops.addStep(got.data(), phase, height);
      ASSERT_EQ(std::memcmp(expected.data(), got.data(), sizeof got), 0) << loops.name << ", round " << round;
    }
  }
}

TEST_F(EveryVersion, RoundsTheCorrectionsAsThePlainLoop) {
  constexpr std::size_t kLanes = 5;
  for (const SampleLoops& loops : RunnableSampleLoops()) {
    for (int round = 0; round < 2000; ++round) {
      std::vector<int16_t> expected(kLanes * kSampleLane);
      std::vector<float> corrections(expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) {
        expected[i] = AnyLevel();
        corrections[i] = AnyCorrection(expected[i]);
      }
      std::vector<int16_t> got = expected;
      std::vector<float> cleared = corrections;
      plain.applyCorrections(expected.data(), corrections.data(), kLanes);
      loops.applyCorrections(got.data(), cleared.data(), kLanes);
      ASSERT_EQ(got, expected) << loops.name << ", round " << round;
      for (float c : cleared) ASSERT_EQ(c, 0.0f) << loops.name;
    }
  }
}

TEST_F(EveryVersion, WritesALoneStepAsThePlainLoopAndAsAddingItToNothing) {
  for (const SampleLoops& loops : RunnableSampleLoops()) {
    for (int round = 0; round < 2000; ++round) {
      StepPhase phase = AnyPhase();
      float height = AnyHeight();
      auto level = static_cast<int16_t>(round % 7 == 0 ? AnyLevel() : height / 2);
      std::array<int16_t, kStepResidualLength> expected{}, got{}, added{};
      plain.writeStep(expected.data(), phase, height, level);
      loops.writeStep(got.data(), phase, height, level);
      ASSERT_EQ(got, expected) << loops.name << ", round " << round;
      // The general path: the step added to cleared corrections, then applied to samples at the level.
      std::array<float, kStepResidualLength> corrections{};
      added.fill(level);
      loops.addStep(corrections.data(), phase, height);
      loops.applyCorrections(added.data(), corrections.data(), kStepResidualLength / kSampleLane);
      ASSERT_EQ(added, expected) << loops.name << ", round " << round;
    }
  }
}

}  // namespace
}  // namespace spieluhr
