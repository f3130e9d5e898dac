#pragma once
// WAV files written by the program itself: 16-bit mono PCM (format 1), the samples
// handed to the system in large blocks. A file that can be fixed at the end keeps
// room for the RF64 size chunk and becomes RF64 only when it outgrows 4 GiB.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "output/sound_file_sink.h"

namespace spieluhr {

/// The header of a WAV of `dataBytes` of samples; without a length, one for a stream that lasts as long as it
/// lasts. `roomForRf64` puts a JUNK chunk where RF64's size chunk goes, which it becomes beyond 4 GiB.
std::vector<uint8_t> WavHeader(uint32_t sampleRate, std::optional<uint64_t> dataBytes, bool roomForRf64);

/// A sink writing a WAV to `fd` (which it does not close); `seekable` lets it fix the header at the end.
std::unique_ptr<SoundFileSink> OpenWavSink(int fd, bool seekable, uint32_t sampleRate);

}  // namespace spieluhr
