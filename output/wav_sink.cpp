#include "output/wav_sink.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>

#include "score/cancel.h"
#include "score/stream.h"

namespace spieluhr {

namespace {

constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;
/// The RF64 size chunk's body: the RIFF size, the data size and the frame count, 64 bits each, and an empty table.
constexpr uint32_t kSizeChunkBytes = 28;
/// "WAVE", the format chunk and the data chunk's header: what the RIFF size counts besides the samples.
constexpr uint64_t kRiffBytesBesideSamples = 4 + 8 + 16 + 8;
/// Bytes handed to the system at a time; with the header in the first block the writes stay on its boundaries.
constexpr std::size_t kWriteBlockBytes = 1024 * 1024;
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kBytesPerFrame = 2;

class HeaderBytes {
 public:
  void Text(const char (&fourCc)[5]) { bytes.insert(bytes.end(), fourCc, fourCc + 4); }
  void U16(uint16_t v) { Little(v, 2); }
  void U32(uint32_t v) { Little(v, 4); }
  void U64(uint64_t v) { Little(v, 8); }
  std::vector<uint8_t> bytes;

 private:
  void Little(uint64_t v, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
};

}  // namespace

std::vector<uint8_t> WavHeader(uint32_t sampleRate, std::optional<uint64_t> dataBytes, bool roomForRf64) {
  const uint64_t sizeChunk = roomForRf64 ? 8 + kSizeChunkBytes : 0;
  const uint64_t riffBytes = dataBytes ? kRiffBytesBesideSamples + sizeChunk + *dataBytes : kUnknownSize;
  const bool rf64 = roomForRf64 && riffBytes > kUnknownSize;
  HeaderBytes h;
  h.Text(rf64 ? "RF64" : "RIFF");
  h.U32(rf64 ? kUnknownSize : static_cast<uint32_t>(std::min<uint64_t>(riffBytes, kUnknownSize)));
  h.Text("WAVE");
  if (roomForRf64) {
    h.Text(rf64 ? "ds64" : "JUNK");
    h.U32(kSizeChunkBytes);
    h.U64(rf64 ? riffBytes : 0);
    h.U64(rf64 ? *dataBytes : 0);
    h.U64(rf64 ? *dataBytes / kBytesPerFrame : 0);
    h.U32(0);
  }
  h.Text("fmt ");
  h.U32(16);
  h.U16(kFormatPcm);
  h.U16(1);  // mono
  h.U32(sampleRate);
  h.U32(sampleRate * kBytesPerFrame);
  h.U16(kBytesPerFrame);
  h.U16(16);
  h.Text("data");
  h.U32(dataBytes && !rf64 ? static_cast<uint32_t>(std::min<uint64_t>(*dataBytes, kUnknownSize)) : kUnknownSize);
  return h.bytes;
}

namespace {

class WavSink final : public SoundFileSink {
 public:
  WavSink(int fd, bool seekable, uint32_t sampleRate)
      : fd_(fd), seekable_(seekable), rate_(sampleRate), buffer_(new uint8_t[kBufferBytes]) {
    std::vector<uint8_t> header = WavHeader(rate_, std::nullopt, seekable_);
    std::memcpy(buffer_.get(), header.data(), header.size());
    filled_ = header.size();
    // A stream's reader gets the header at once, as it gets every block.
    if (!seekable_) Flush(filled_, OnInterrupt::ThrowIfStopRequested);
  }
  ~WavSink() override { Close(); }

  // The synthesizer renders right behind the samples held, where little-endian samples are the file's bytes.
  int16_t* RenderRoom(std::size_t count) override {
    if constexpr (std::endian::native != std::endian::little) return nullptr;
    if (count > SynthDevice::kBlockFrames) return nullptr;
    return reinterpret_cast<int16_t*>(buffer_.get() + filled_);
  }

  void WriteFrames(const int16_t* frames, std::size_t count) override {
    ThrowIfStopRequested();
    if (!error_.empty()) return;
    uint8_t* at = buffer_.get() + filled_;
    if (reinterpret_cast<const uint8_t*>(frames) != at) {
      if (count * kBytesPerFrame > kBufferBytes - filled_) {
        // More than the room left: handed over in parts through RenderRoom's place.
        std::size_t part = (kBufferBytes - kScratchBytes - filled_) / kBytesPerFrame;
        WriteFrames(frames, part);
        WriteFrames(frames + part, count - part);
        return;
      }
      Copy(frames, count, at);
    }
    filled_ += count * kBytesPerFrame;
    dataBytes_ += count * kBytesPerFrame;
    if (!seekable_) {
      // A stream's reader gets each block as the synthesizer finishes it.
      Flush(filled_, OnInterrupt::ThrowIfStopRequested);
    } else if (filled_ >= kWriteBlockBytes) {
      Flush(kWriteBlockBytes, OnInterrupt::ThrowIfStopRequested);
    }
  }

  std::string Close() override {
    if (closed_) return error_;
    closed_ = true;
    Flush(filled_, OnInterrupt::Retry);
    if (seekable_ && error_.empty()) {
      std::vector<uint8_t> header = WavHeader(rate_, dataBytes_, true);
      if (pwrite(fd_, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()))
        error_ = std::strerror(errno);
    }
    return error_;
  }

 private:
  /// A block in writing, a synthesizer's block past it and the scratch behind that.
  static constexpr std::size_t kScratchBytes = kRenderScratchFrames * kBytesPerFrame;
  static constexpr std::size_t kBufferBytes =
      kWriteBlockBytes + SynthDevice::kBlockFrames * kBytesPerFrame + kScratchBytes;

  static void Copy(const int16_t* frames, std::size_t count, uint8_t* at) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(at, frames, count * kBytesPerFrame);
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        auto v = static_cast<uint16_t>(frames[i]);
        at[2 * i] = static_cast<uint8_t>(v);
        at[2 * i + 1] = static_cast<uint8_t>(v >> 8);
      }
    }
  }

  // Hands over the first `size` bytes held, once: a signal that ends the write leaves the rest unwritten.
  void Flush(std::size_t size, OnInterrupt onInterrupt) {
    std::size_t rest = filled_ - size;
    filled_ = 0;
    if (size > 0 && error_.empty()) {
      if (int failed = WriteAll(fd_, buffer_.get(), size, onInterrupt, false)) error_ = std::strerror(failed);
    }
    if (rest > 0) std::memmove(buffer_.get(), buffer_.get() + size, rest);
    filled_ = rest;
  }

  int fd_;
  bool seekable_;
  uint32_t rate_;
  std::unique_ptr<uint8_t[]> buffer_;
  std::size_t filled_ = 0;
  uint64_t dataBytes_ = 0;
  bool closed_ = false;
  std::string error_;
};

}  // namespace

std::unique_ptr<SoundFileSink> OpenWavSink(int fd, bool seekable, uint32_t sampleRate) {
  return std::make_unique<WavSink>(fd, seekable, sampleRate);
}

}  // namespace spieluhr
