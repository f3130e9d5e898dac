#include "synth/synth_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/signal_analysis.h"

namespace spieluhr {
namespace {

using testing::AliasLevelDb;
using testing::MeasuredHz;

class CaptureSink final : public SampleSink {
 public:
  void WriteFrames(const int16_t* frames, std::size_t count) override {
    samples.insert(samples.end(), frames, frames + count);
  }
  std::vector<int16_t> samples;
};

std::vector<int16_t> Slice(const std::vector<int16_t>& v, std::size_t from, std::size_t count) {
  return {v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

std::vector<int16_t> RenderTone(uint32_t rate, uint16_t hz, uint16_t ms) {
  CaptureSink sink;
  SynthDevice synth(sink, rate);
  synth.StartTone(hz);
  synth.WaitMs(ms);
  return sink.samples;
}

TEST(SynthDevice, WaitsWriteTheFramesOfTheirMillisecondsRoundedDown) {
  struct Case {
    uint32_t rate;
    std::vector<uint16_t> waits;
  };
  const Case cases[] = {
      {44100, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},  // 44.1 frames a ms: 44 nine times, then 45
      {22050, {3, 0, 7, 13, 1, 999}},
      {48000, {65535, 65535, 1}},                // much longer than a block
      {8000, {0, 0, 5}},
      {11025, {50, 50, 50, 50}},
  };
  for (const Case& c : cases) {
    CaptureSink sink;
    SynthDevice synth(sink, c.rate);
    synth.StartTone(440);
    uint64_t ms = 0;
    for (uint16_t wait : c.waits) {
      std::size_t before = sink.samples.size();
      uint64_t expected = (ms + wait) * c.rate / 1000 - ms * c.rate / 1000;
      synth.WaitMs(wait);
      ms += wait;
      EXPECT_EQ(sink.samples.size() - before, expected) << c.rate << " Hz, wait " << wait << " at " << ms;
      EXPECT_EQ(synth.FramesWritten(), sink.samples.size());
      EXPECT_EQ(synth.ElapsedMs(), ms);
    }
  }
}

TEST(SynthDevice, SoundsThePitchThePcTimerGives) {
  struct Case {
    uint32_t rate;
    uint16_t hz;
  };
  const Case cases[] = {{48000, 19}, {48000, 110}, {48000, 440}, {48000, 2637}, {44100, 1000},
                        {44100, 7040}, {8000, 3000}, {96000, 15000}};
  for (const Case& c : cases) {
    std::vector<int16_t> samples = RenderTone(c.rate, c.hz, 2000);
    double expected = PcTimerHz(c.hz);
    EXPECT_NEAR(MeasuredHz(samples, c.rate), expected, expected * 1e-4) << c.hz << " Hz at " << c.rate;
  }
  // The divisor truncates: 3000 Hz is 397 ticks, which is 3005.49 Hz.
  EXPECT_NEAR(PcTimerHz(3000), 3005.49, 0.01);
}

TEST(SynthDevice, StartsOnARisingEdgeAtItsMillisecondAndRestsAreDigitalZero) {
  CaptureSink sink;
  SynthDevice synth(sink, 44100);
  synth.WaitMs(3);  // 132 frames of silence
  synth.StartTone(440);
  synth.WaitMs(10);  // frames 132 .. 573
  synth.StopTone();
  synth.WaitMs(10);  // frames 573 .. 1014
  ASSERT_EQ(sink.samples.size(), 1014u);
  for (std::size_t i = 0; i < 132; ++i) ASSERT_EQ(sink.samples[i], 0) << i;
  EXPECT_EQ(sink.samples[132], synth.Amplitude());
  EXPECT_NE(sink.samples[572], 0);
  for (std::size_t i = 573; i < 1014; ++i) ASSERT_EQ(sink.samples[i], 0) << i;
}

TEST(SynthDevice, SilenceRules) {
  struct Case {
    uint32_t rate;
    uint16_t hz;
    bool sounds;
  };
  const Case cases[] = {
      {48000, 0, false},     {48000, 18, false},    {48000, 19, true},
      {48000, 23800, true},   // 50 ticks: 23863.6 Hz, below 24000
      {48000, 24000, false},  // 49 ticks: 24350.6 Hz
      {48000, 65535, false},  {8000, 3999, false}, {8000, 3900, true},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> samples = RenderTone(c.rate, c.hz, 20);
    bool anySound = std::any_of(samples.begin(), samples.end(), [](int16_t x) { return x != 0; });
    EXPECT_EQ(anySound, c.sounds) << c.hz << " Hz at " << c.rate;
  }
}

TEST(SynthDevice, AnInaudibleStartLeavesTheToneAsItWas) {
  CaptureSink sink;
  SynthDevice synth(sink, 48000);
  synth.StartTone(440);
  synth.StartTone(18);
  EXPECT_NEAR(synth.SoundingHz(), PcTimerHz(440), 1e-9);
  synth.StartTone(30000);
  EXPECT_EQ(synth.SoundingHz(), 0);
}

TEST(SynthDevice, PhaseRunsOnAcrossWaitsAndBlocks) {
  for (uint16_t hz : {440, 4186}) {
    CaptureSink whole;
    SynthDevice a(whole, 44100);
    a.StartTone(hz);
    a.WaitMs(300);
    CaptureSink pieces;
    SynthDevice b(pieces, 44100);
    b.StartTone(hz);
    for (uint16_t wait : {1, 2, 97, 0, 150, 50}) b.WaitMs(wait);
    EXPECT_EQ(whole.samples, pieces.samples) << hz;
  }
}

TEST(SynthDevice, VolumeScalesTheWaveAndFullVolumeNeverClips) {
  auto peakAt = [](int percent) {
    CaptureSink sink;
    SynthDevice synth(sink, 48000, percent);
    synth.StartTone(440);
    synth.WaitMs(100);
    auto [lo, hi] = std::minmax_element(sink.samples.begin(), sink.samples.end());
    return std::max<int>(*hi, -*lo);
  };
  int full = peakAt(100);
  EXPECT_LT(full, 32767);
  EXPECT_GT(full, 32000);
  EXPECT_NEAR(peakAt(25), full / 4, 2);
  EXPECT_NEAR(peakAt(50), full / 2, 2);
  EXPECT_EQ(peakAt(0), 0);
  EXPECT_EQ(peakAt(250), full);
}

TEST(SynthDevice, HighNotesHaveNoAliasingBelowNyquist) {
  struct Case {
    uint32_t rate;
    uint16_t hz;
  };
  const Case cases[] = {{48000, 4186}, {48000, 7040}, {44100, 5274}, {48000, 11175}};
  for (const Case& c : cases) {
    std::vector<int16_t> samples = RenderTone(c.rate, c.hz, 1000);
    double level = AliasLevelDb(Slice(samples, 8192, 16384), c.rate, PcTimerHz(c.hz), c.rate * 0.42);
    EXPECT_LT(level, -60) << c.hz << " Hz at " << c.rate;
  }
}

}  // namespace
}  // namespace spieluhr
