/*
 * Writes a tune's 16-bit mono frames to a file descriptor as WAV, FLAC or Ogg Vorbis.
 * OpenSoundFileSink picks the sink: libsndfile does the work except for WAV on a descriptor that
 * cannot seek, where the bytes are laid out by hand. Both sinks keep their first error, drop the
 * frames that come after it, and hand its text back from Close, so a caller learns of a failed
 * write only there.
 */
#include "formats/sound_file_sink.h"

#include <sndfile.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "score/program_end.h"
#include "score/stream.h"

namespace spieluhr {

namespace {

// libsndfile: a WAV that grows past 4 GiB becomes RF64, a smaller one stays plain WAV.
class SndfileSink final : public SoundFileSink {
 public:
  SndfileSink(SNDFILE* file, SoundFileFormat format) : file_(file), format_(format) {}
  ~SndfileSink() override { Close(); }

  // The signal test comes before the error test, so it still runs on each call after a write has
  // failed.
  void WriteFrames(const int16_t* frames, std::size_t count) override {
    ThrowIfSignalled();
    if (!error_.empty()) return;
    auto wanted = static_cast<sf_count_t>(count);
    if (sf_write_short(file_, frames, wanted) != wanted) error_ = sf_strerror(file_);
    anyFrames_ = anyFrames_ || count > 0;
  }

  std::string Close() override {
    if (file_ == nullptr) return error_;
    // The FLAC encoder starts with the first frame, and a WAV's sizes are only set right after
    // one: a tune without any still needs its header written out whole.
    if (!anyFrames_ && format_ != SoundFileFormat::Ogg) sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    int code = sf_close(file_);
    // A later Close, such as the destructor's, finds null here and returns the kept error instead
    // of closing the handle twice.
    file_ = nullptr;
    // An earlier write error is kept over the one from closing, since it came first.
    if (code != 0 && error_.empty()) error_ = sf_error_number(code);
    return error_;
  }

 private:
  SNDFILE* file_;
  SoundFileFormat format_;
  bool anyFrames_ = false;
  std::string error_;
};

// A WAV header that cannot be corrected at the end says "as long as the stream lasts".
class StreamedWavSink final : public SoundFileSink {
 public:
  StreamedWavSink(int fd, uint32_t sampleRate) : fd_(fd) {
    uint8_t header[44];
    auto put32 = [&](std::size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) header[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    auto put16 = [&](std::size_t at, uint16_t v) {
      header[at] = static_cast<uint8_t>(v);
      header[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    std::memcpy(header, "RIFF", 4);
    put32(4, 0xFFFFFFFFu);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);  // PCM
    put16(22, 1);  // mono
    put32(24, sampleRate);
    // Bytes per second: one channel of two bytes per frame, so 8000 Hz gives 16000.
    put32(28, sampleRate * 2);
    put16(32, 2);
    put16(34, 16);
    std::memcpy(header + 36, "data", 4);
    put32(40, 0xFFFFFFFFu);
    Write(header, sizeof header);
  }

  void WriteFrames(const int16_t* frames, std::size_t count) override {
    ThrowIfSignalled();
    std::array<uint8_t, 2 * SynthDevice::kBlockFrames> bytes;
    while (count > 0) {
      // The buffer holds kBlockFrames frames, so a longer call goes out in several writes; a count
      // of 0 writes nothing.
      std::size_t n = std::min(count, SynthDevice::kBlockFrames);
      for (std::size_t i = 0; i < n; ++i) {
        // Shifting the unsigned value gives little-endian bytes on any host: -2 becomes 0xFFFE and
        // is stored as FE FF.
        auto v = static_cast<uint16_t>(frames[i]);
        bytes[2 * i] = static_cast<uint8_t>(v);
        bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
      }
      Write(bytes.data(), 2 * n);
      frames += n;
      count -= n;
    }
  }

  std::string Close() override { return error_; }

 private:
  void Write(const uint8_t* data, std::size_t size) {
    if (!error_.empty()) return;
    // WriteAll's nonzero result is an errno value, kept as text.
    if (int failed = WriteAll(fd_, data, size, OnInterrupt::ThrowIfSignalled, false)) error_ = std::strerror(failed);
  }

  int fd_;
  std::string error_;
};

}  // namespace

std::unique_ptr<SoundFileSink> OpenSoundFileSink(int fd, bool seekable, SoundFileFormat format,
                                                 uint32_t sampleRate, std::string& error) {
  if (format == SoundFileFormat::Wav && !seekable) return std::make_unique<StreamedWavSink>(fd, sampleRate);
  SF_INFO info{};
  info.samplerate = static_cast<int>(sampleRate);
  info.channels = 1;
  switch (format) {
    case SoundFileFormat::Wav: info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_16; break;
    case SoundFileFormat::Flac: info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16; break;
    case SoundFileFormat::Ogg: info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS; break;
  }
  // SF_FALSE keeps sf_close from closing fd, which stays the caller's to close.
  SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (file == nullptr) {
    // With no handle to ask, a null argument fetches the library's error from the failed open.
    error = sf_strerror(nullptr);
    return nullptr;
  }
  if (format == SoundFileFormat::Wav) sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  return std::make_unique<SndfileSink>(file, format);
}

}  // namespace spieluhr
