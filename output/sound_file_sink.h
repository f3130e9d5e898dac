#pragma once
// Sinks that put the synthesizer's samples into a sound file: WAV written by the
// program itself (output/wav_sink.h), FLAC and Ogg Vorbis through libsndfile.

#include <cstdint>
#include <memory>
#include <string>

#include "synth/synth_device.h"

namespace spieluhr {

enum class SoundFileFormat { Wav, Flac, Ogg };

/// A sample sink writing a sound file; a failed write is kept, not thrown, and later frames are dropped.
class SoundFileSink : public SampleSink {
 public:
  /// Writes out what is held and completes the header; the first failure's reason, or empty.
  virtual std::string Close() = 0;
};

/// A sink for `fd` (which it does not close); null with `error` set when the encoder will not start.
/// A failed write, even of the header, is kept by the sink and told by Close.
std::unique_ptr<SoundFileSink> OpenSoundFileSink(int fd, bool seekable, SoundFileFormat format, uint32_t sampleRate,
                                                 std::string& error);

}  // namespace spieluhr
