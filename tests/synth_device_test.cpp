#include "synth/synth_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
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
      {48000, {65535, 65535, 1}},  // much longer than a block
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
  const Case cases[] = {{48000, 19},   {48000, 110},  {48000, 440}, {48000, 2637},
                        {44100, 1000}, {44100, 7040}, {8000, 3000}, {96000, 15000}};
  for (const Case& c : cases) {
    std::vector<int16_t> samples = RenderTone(c.rate, c.hz, 2000);
    double expected = PcTimerHz(c.hz);
    EXPECT_NEAR(MeasuredHz(samples, c.rate), expected, expected * 1e-4) << c.hz << " Hz at " << c.rate;
  }
  // The divisor truncates: 3000 Hz is 397 ticks, which is 3005.49 Hz.
  EXPECT_NEAR(PcTimerHz(3000), 3005.49, 0.01);
}

TEST(SynthDevice, ATuneRisesAtItsMillisecondAndARestFallsToDigitalZeroWithinTheStepsReach) {
  CaptureSink sink;
  SynthDevice synth(sink, 44100);
  synth.WaitMs(3);  // 132 frames of silence
  synth.StartTone(440);
  synth.WaitMs(10);  // frames 132 .. 573
  synth.StopTone();
  synth.WaitMs(10);  // frames 573 .. 1014
  ASSERT_EQ(sink.samples.size(), 1014u);
  for (std::size_t i = 0; i < 132; ++i) ASSERT_EQ(sink.samples[i], 0) << i;
  // The onset is an edge like the others: it takes a few samples to rise, then overshoots.
  EXPECT_LT(sink.samples[132], synth.Amplitude() / 2);
  EXPECT_GT(*std::max_element(sink.samples.begin() + 132, sink.samples.begin() + 140), synth.Amplitude());
  EXPECT_NE(sink.samples[573], 0);
  for (std::size_t i = 573 + kStepResidualLength; i < 1014; ++i) ASSERT_EQ(sink.samples[i], 0) << i;
}

TEST(SynthDevice, SilenceRules) {
  struct Case {
    uint32_t rate;
    uint16_t hz;
    bool sounds;
  };
  const Case cases[] = {
      {48000, 0, false},     {48000, 18, false},  {48000, 19, true},
      {48000, 23800, true},   // 50 ticks: 23863.6 Hz, below 24000
      {48000, 24000, false},  // 49 ticks: 24350.6 Hz
      {48000, 65535, false}, {8000, 3999, false}, {8000, 3900, true},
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

TEST(SynthDevice, VolumeScalesTheWave) {
  auto peakAt = [](int percent) {
    CaptureSink sink;
    SynthDevice synth(sink, 48000, percent);
    synth.StartTone(440);
    synth.WaitMs(100);
    auto [lo, hi] = std::minmax_element(sink.samples.begin(), sink.samples.end());
    return std::max<int>(*hi, -*lo);
  };
  int full = peakAt(100);
  EXPECT_NEAR(peakAt(25), full / 4, 2);
  EXPECT_NEAR(peakAt(50), full / 2, 2);
  EXPECT_EQ(peakAt(0), 0);
  EXPECT_EQ(peakAt(250), full);
}

// Short notes and rests of every audible pitch, changing as fast as the clock allows, are where
// the rings of edges pile up most: at full volume not one sample may reach full scale.
TEST(SynthDevice, NoRunOfNotesAndRestsClipsAtFullVolume) {
  for (uint32_t rate : {8000u, 22050u, 48000u}) {
    CaptureSink sink;
    SynthDevice synth(sink, rate, 100);
    std::mt19937 random(rate);
    for (int note = 0; note < 100000; ++note) {
      synth.StartTone(static_cast<uint16_t>(19 + random() % (rate / 2)));
      synth.WaitMs(static_cast<uint16_t>(random() % 4));
      if (random() % 3 == 0) {
        synth.StopTone();
        synth.WaitMs(static_cast<uint16_t>(random() % 3));
      }
    }
    auto [lo, hi] = std::minmax_element(sink.samples.begin(), sink.samples.end());
    EXPECT_LT(*hi, 32767) << rate;
    EXPECT_GT(*lo, -32767) << rate;
    // The bound is close: the wave comes within a few dB of full scale.
    EXPECT_GT(std::max<int>(*hi, -*lo), 32767 / 2) << rate;
  }
}

// Energy in the top of the band, where band-limited edges leave next to nothing, around the
// moments a note begins or ends against inside notes; a hard step there would stand out.
TEST(SynthDevice, NoteBoundariesAreAsBandLimitedAsTheNotes) {
  constexpr uint32_t kRate = 48000;
  constexpr std::size_t kWindow = 2048;
  // (Hz, ms) with 0 for a rest: a change of pitch, into a rest, out of a rest, and odd lengths
  // so that the boundaries fall anywhere in a period.
  const std::pair<uint16_t, uint16_t> tune[] = {{440, 200}, {587, 187}, {0, 113},   {330, 241}, {1175, 159},
                                                {0, 97},    {262, 203}, {784, 171}, {0, 150}};
  CaptureSink sink;
  SynthDevice synth(sink, kRate);
  std::vector<std::size_t> boundaries;
  std::vector<std::size_t> middles;
  uint64_t ms = 0;
  for (auto [hz, length] : tune) {
    if (hz == 0) {
      synth.StopTone();
    } else {
      synth.StartTone(hz);
      middles.push_back((ms + length / 2) * kRate / 1000);
    }
    if (ms > 0) boundaries.push_back(ms * kRate / 1000);
    synth.WaitMs(length);
    ms += length;
  }
  auto topEnergy = [&](std::size_t centre) {
    std::vector<double> power = testing::PowerSpectrum(Slice(sink.samples, centre - kWindow / 2, kWindow));
    double sum = 0;
    for (std::size_t bin = power.size() * 92 / 100; bin < power.size(); ++bin) sum += power[bin];
    return sum;
  };
  double insideNotes = 0;
  for (std::size_t middle : middles) insideNotes = std::max(insideNotes, topEnergy(middle));
  for (std::size_t boundary : boundaries) {
    EXPECT_LE(topEnergy(boundary), insideNotes)
        << "at frame " << boundary << ": " << 10 * std::log10(topEnergy(boundary) / insideNotes) << " dB";
  }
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
