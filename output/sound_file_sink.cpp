#include "output/sound_file_sink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "output/sndfile_library.h"
#include "output/wav_sink.h"
#include "score/cancel.h"
#include "score/stream.h"

namespace spieluhr {

namespace {

// libsndfile writes through these, so that a failed write is known by its error number.
struct FileDescriptorIo {
  int fd;
  bool seekable;
  int writeError = 0;  ///< the first failed write's errno
};

sf_count_t IoLength(void* user) {
  auto* io = static_cast<FileDescriptorIo*>(user);
  struct stat st {};
  return io->seekable && fstat(io->fd, &st) == 0 ? st.st_size : 0;
}

sf_count_t IoSeek(sf_count_t offset, int whence, void* user) {
  auto* io = static_cast<FileDescriptorIo*>(user);
  return io->seekable ? lseek(io->fd, offset, whence) : -1;
}

sf_count_t IoTell(void* user) {
  auto* io = static_cast<FileDescriptorIo*>(user);
  return io->seekable ? lseek(io->fd, 0, SEEK_CUR) : -1;
}

sf_count_t IoRead(void* data, sf_count_t count, void* user) {
  auto* io = static_cast<FileDescriptorIo*>(user);
  ssize_t n;
  do {
    n = read(io->fd, data, static_cast<std::size_t>(count));
  } while (n < 0 && errno == EINTR && !StopRequested());
  return n < 0 ? 0 : n;
}

// After a failed write the bytes are taken as written and the failure is kept for the sink to tell:
// libsndfile's own ways out of a failed write are not all clean (a failed Ogg start leaks the encoder).
sf_count_t IoWrite(const void* data, sf_count_t count, void* user) {
  auto* io = static_cast<FileDescriptorIo*>(user);
  const auto* bytes = static_cast<const uint8_t*>(data);
  sf_count_t done = 0;
  while (done < count && io->writeError == 0) {
    ssize_t n = write(io->fd, bytes + done, static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR && !StopRequested()) continue;
    if (n <= 0) io->writeError = n < 0 ? errno : ENOSPC;
    if (n > 0) done += n;
  }
  return count;
}

SF_VIRTUAL_IO kFileDescriptorIo{IoLength, IoSeek, IoRead, IoWrite, IoTell};

// FLAC and Ogg Vorbis through libsndfile's encoders.
class SndfileSink final : public SoundFileSink {
 public:
  SndfileSink(const SndfileLibrary& sf, SNDFILE* file, std::unique_ptr<FileDescriptorIo> io, SoundFileFormat format)
      : sf_(sf), file_(file), io_(std::move(io)), format_(format) {}
  ~SndfileSink() override { Close(); }

  void WriteFrames(const int16_t* frames, std::size_t count) override {
    ThrowIfStopRequested();
    if (!error_.empty()) return;
    auto wanted = static_cast<sf_count_t>(count);
    if (sf_.sf_write_short(file_, frames, wanted) != wanted || io_->writeError != 0)
      error_ = Reason(sf_.sf_error(file_));
    ThrowIfStopRequested();
    anyFrames_ = anyFrames_ || count > 0;
  }

  std::string Close() override {
    if (file_ == nullptr) return error_;
    // The FLAC encoder starts with the first frame: a tune without any still needs its header written out.
    if (!anyFrames_ && format_ != SoundFileFormat::Ogg) sf_.sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    int code = sf_.sf_close(file_);
    file_ = nullptr;
    if (error_.empty() && (code != 0 || io_->writeError != 0)) error_ = Reason(code);
    return error_;
  }

 private:
  // A failed write is told by its error number; libsndfile's own words only for the encoder's faults.
  std::string Reason(int code) const {
    return io_->writeError != 0 ? std::strerror(io_->writeError) : sf_.sf_error_number(code);
  }

  const SndfileLibrary& sf_;
  SNDFILE* file_;
  std::unique_ptr<FileDescriptorIo> io_;
  SoundFileFormat format_;
  bool anyFrames_ = false;
  std::string error_;
};

}  // namespace

std::unique_ptr<SoundFileSink> OpenSoundFileSink(int fd, bool seekable, SoundFileFormat format, uint32_t sampleRate,
                                                 std::string& error) {
  if (format == SoundFileFormat::Wav) return OpenWavSink(fd, seekable, sampleRate);
  const SndfileLibrary* sf = LoadSndfile(error);
  if (sf == nullptr) return nullptr;
  SF_INFO info{};
  info.samplerate = static_cast<int>(sampleRate);
  info.channels = 1;
  info.format = format == SoundFileFormat::Flac ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16 : SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  auto io = std::make_unique<FileDescriptorIo>(FileDescriptorIo{fd, seekable});
  SNDFILE* file = sf->sf_open_virtual(&kFileDescriptorIo, SFM_WRITE, &info, io.get());
  if (file == nullptr) {
    error = sf->sf_strerror(nullptr);
    return nullptr;
  }
  return std::make_unique<SndfileSink>(*sf, file, std::move(io), format);
}

}  // namespace spieluhr
