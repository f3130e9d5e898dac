#pragma once
// The sound card through ALSA: the synthesizer's samples written to a PCM, which
// is then the clock of the tune. About 85 ms of buffer in eight periods of about 10 ms.

#include <cstdint>
#include <memory>
#include <string>

#include "score/platform.h"
#include "synth/synth_device.h"

using snd_pcm_t = struct _snd_pcm;

namespace spieluhr {

/// Periods in the buffer the PCM is asked for.
inline constexpr unsigned kAlsaPeriodsPerBuffer = 8;
/// Periods queued before the PCM starts: half the buffer.
inline constexpr unsigned kAlsaStartPeriods = kAlsaPeriodsPerBuffer / 2;

/// Period asked for at `rate`: the power of two of frames nearest to 10 ms.
uint32_t AlsaPeriodFrames(uint32_t rate);

/// Writes frames to an open PCM, recovering from underruns; after a fatal error it keeps time silently.
class AlsaSink final : public SampleSink {
 public:
  /// Takes over `pcm`, set up for mono S16 at `rate` with the buffer and period granted.
  AlsaSink(snd_pcm_t* pcm, std::string name, uint32_t rate, uint32_t bufferFrames, uint32_t periodFrames);
  ~AlsaSink() override;
  AlsaSink(const AlsaSink&) = delete;
  AlsaSink& operator=(const AlsaSink&) = delete;

  void WriteFrames(const int16_t* frames, std::size_t count) override;
  /// Plays out what is queued; drops it instead when a signal is ending the program.
  void Drain();
  /// How long the frames queued take until they are heard; 0 when the PCM cannot tell.
  uint32_t DelayMs();
  /// Takes back what is queued and not yet played; the next write starts the PCM again.
  void DropQueued();
  /// The buffer the PCM granted, in frames.
  uint32_t BufferFrames() const { return bufferFrames_; }
  /// The period the PCM granted, in frames.
  uint32_t PeriodFrames() const { return periodFrames_; }

 private:
  void WaitUntilWritable();
  void Fail(const char* what, int error);

  snd_pcm_t* pcm_;
  std::string name_;
  uint32_t rate_;
  uint32_t bufferFrames_;
  uint32_t periodFrames_;
  bool failed_ = false;
  uint64_t failedFrames_ = 0;
  int64_t failedSinceNs_ = 0;
};

class AlsaDevice final : public ToneDevice {
 public:
  AlsaDevice(std::unique_ptr<AlsaSink> sink, uint32_t rate, int volumePercent);
  void StartTone(uint16_t hz) override { synth_.StartTone(hz); }
  void StopTone() override { synth_.StopTone(); }
  void WaitMs(uint16_t ms) override { synth_.WaitMs(ms); }
  void DropQueued() override { sink_->DropQueued(); }
  void Finish() override { sink_->Drain(); }
  uint32_t DelayMs() override { return sink_->DelayMs(); }
  const AlsaSink& Sink() const { return *sink_; }

 private:
  std::unique_ptr<AlsaSink> sink_;
  SynthDevice synth_;
};

/// Silences the ALSA library's own messages on stderr; our errors say what failed.
void QuietAlsaLibrary();

/// Opens PCM `name` for mono 16-bit playback at `rate`; null with `why` set when it cannot.
std::unique_ptr<AlsaDevice> OpenAlsaDevice(const std::string& name, uint32_t rate, int volumePercent, std::string& why);

}  // namespace spieluhr
