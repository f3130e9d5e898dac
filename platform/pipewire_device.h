#pragma once
// The sound server through its own protocol: a PipeWire stream whose graph takes, cycle by cycle,
// the samples the synthesizer queued. While a note sounds the queue holds up to half a second; at
// its end the player waits until no more than a few cycles are left, so that the keys act on the
// note the listener hears next and E can take back what is queued.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "score/platform.h"
#include "synth/synth_device.h"

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_stream;

namespace spieluhr {

/// The most the queue holds, in ms: what a busy machine may keep the player from the CPU.
inline constexpr uint32_t kPipeWireQueueMs = 500;
/// What is left queued at the end of every note, in ms; the stream also starts once this much is there.
/// With 40 ms (two cycles) an overloaded machine (a load of 80 on 15 processors) kept the player from
/// the next note too long in 2 runs of 5; a key pressed in the last 100 ms of a note acts a note later.
inline constexpr uint32_t kPipeWireLowWaterMs = 100;
/// The cycle the stream asks the graph for, as PipeWire writes a latency: its default quantum, 21 ms. Asked
/// for half that, the graph lost whole cycles on a busy machine in 8 runs of 10.
inline constexpr const char* kPipeWireCycle = "1024/48000";

/// A queue of frames between the player and the graph; the stream's process callback empties it.
class PipeWireSink final : public SampleSink {
 public:
  PipeWireSink(uint32_t rate);
  ~PipeWireSink() override;
  PipeWireSink(const PipeWireSink&) = delete;
  PipeWireSink& operator=(const PipeWireSink&) = delete;

  /// Connects to the server and starts the stream; false with `why` set when no server answers.
  bool Connect(std::string& why);
  void WriteFrames(const int16_t* frames, std::size_t count) override;
  /// Blocks until no more than `frames` are queued, or for `mostMs` at the most; true once they are.
  bool WaitUntilQueuedAtMost(uint64_t frames, uint16_t mostMs);
  /// Takes back what is queued and not yet played.
  void DropQueued();
  /// Plays out what is queued; drops it instead when a signal is ending the program.
  void Drain();
  /// Frames given to the sink that the listener has not heard yet: the queue and the graph's delay.
  uint64_t UnheardFrames() const;
  uint32_t Rate() const { return rate_; }
  /// Times the graph found the queue empty in mid-tune.
  uint64_t Underruns() const { return underruns_.load(std::memory_order_relaxed); }

 private:
  void Process();
  void Wake();
  /// Waits, woken by the graph's cycles, until `ready` holds or the clock reaches `giveUpNs`; false when the
  /// graph stalls.
  template <typename Ready>
  bool WaitFor(Ready ready, int64_t giveUpNs = INT64_MAX);
  void Fail(const char* what);
  uint64_t Queued() const;

  uint32_t rate_;
  std::vector<int16_t> ring_;
  std::atomic<uint64_t> written_{0};   ///< frames put into the ring, by the player
  std::atomic<uint64_t> read_{0};      ///< frames taken out of it, by the graph
  std::atomic<uint64_t> dropTo_{0};    ///< the graph skips the ring up to here
  std::atomic<bool> playing_{false};   ///< the graph takes frames; false until enough are queued
  std::atomic<bool> draining_{false};  ///< the tune has ended: play what is left, however little
  std::atomic<bool> drained_{false};
  std::atomic<bool> broken_{false};  ///< the stream failed or the server went away
  std::atomic<uint64_t> underruns_{0};
  int wake_ = -1;  ///< an eventfd the graph's thread signals after every cycle

  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  struct Listener;  ///< the stream's callbacks, into this sink
  std::unique_ptr<Listener> listener_;

  bool failed_ = false;
  uint64_t failedFrames_ = 0;
  int64_t failedSinceNs_ = 0;
};

class PipeWireDevice final : public ToneDevice {
 public:
  PipeWireDevice(std::unique_ptr<PipeWireSink> sink, int volumePercent);
  void StartTone(uint16_t hz) override { synth_.StartTone(hz); }
  void StopTone() override { synth_.StopTone(); }
  /// Queues the wait's frames, blocking only while the queue is full.
  void WaitMs(uint16_t ms) override { synth_.WaitMs(ms); }
  void DropQueued() override { sink_->DropQueued(); }
  /// Waits until only the low-water mark is left to hear.
  bool WaitForListener(uint16_t mostMs) override;
  uint32_t DelayMs() override;
  void Finish() override { sink_->Drain(); }
  const PipeWireSink& Sink() const { return *sink_; }

 private:
  std::unique_ptr<PipeWireSink> sink_;
  SynthDevice synth_;
};

/// Connects to the PipeWire server for mono 16-bit playback at `rate`; null with `why` set when none answers.
std::unique_ptr<PipeWireDevice> OpenPipeWireDevice(uint32_t rate, int volumePercent, std::string& why);

}  // namespace spieluhr
