// Renders an hour of tune through the synthesizer into a sink that only sums the
// samples, and prints how much faster than real time that runs.

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "synth/synth_device.h"

namespace {

class SummingSink final : public spieluhr::SampleSink {
 public:
  void WriteFrames(const int16_t* frames, std::size_t count) override {
    for (std::size_t i = 0; i < count; i += 64) sum += frames[i];
    total += count;
  }
  int64_t sum = 0;
  uint64_t total = 0;
};

}  // namespace

int main() {
  constexpr uint32_t kRate = 48000;
  constexpr uint64_t kTuneMs = 3'600'000;
  // A scale over four octaves in eighths and quarters with rests, as tunes go.
  const uint16_t pitches[] = {131, 147, 165, 175, 196, 220, 247, 262,  294,  330,  349,  392,  440, 494,
                              523, 587, 659, 698, 784, 880, 988, 1047, 1175, 1319, 1397, 1568, 0};
  const uint16_t lengths[] = {250, 500, 125, 250, 750};
  SummingSink sink;
  spieluhr::SynthDevice synth(sink, kRate);
  auto start = std::chrono::steady_clock::now();
  uint64_t notes = 0;
  while (synth.ElapsedMs() < kTuneMs) {
    uint16_t hz = pitches[notes % std::size(pitches)];
    if (hz != 0) synth.StartTone(hz);
    synth.WaitMs(lengths[notes % std::size(lengths)]);
    synth.StopTone();
    ++notes;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("synth: %llu notes, %llu frames at %u Hz in %.3f s: %.0fx real time (%.2f ns a frame; checksum %lld)\n",
              static_cast<unsigned long long>(notes), static_cast<unsigned long long>(sink.total), kRate, seconds,
              static_cast<double>(kTuneMs) / 1000 / seconds, seconds * 1e9 / static_cast<double>(sink.total),
              static_cast<long long>(sink.sum));
  return 0;
}
