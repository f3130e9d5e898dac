#pragma once
// Standard MIDI Files put together byte by byte, for the import tests and the benchmark.

#include <cstdint>
#include <string>
#include <vector>

namespace spieluhr::testing {

/// One track's bytes: events appended with their delta times, closed by End().
class SmfTrack {
 public:
  SmfTrack& Delta(uint32_t ticks) {
    Variable(ticks);
    return *this;
  }
  /// Raw bytes after a delta time: a status and data, or data alone for running status.
  SmfTrack& Bytes(std::vector<uint8_t> bytes) {
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  SmfTrack& Event(uint32_t delta, std::vector<uint8_t> bytes) { return Delta(delta).Bytes(std::move(bytes)); }
  SmfTrack& Meta(uint32_t delta, uint8_t type, const std::string& payload) {
    Delta(delta).Bytes({0xFF, type});
    Variable(static_cast<uint32_t>(payload.size()));
    data_.insert(data_.end(), payload.begin(), payload.end());
    return *this;
  }
  SmfTrack& Tempo(uint32_t delta, uint32_t microsecondsPerQuarter) {
    return Meta(delta, 0x51,
                std::string{static_cast<char>(microsecondsPerQuarter >> 16),
                            static_cast<char>(microsecondsPerQuarter >> 8), static_cast<char>(microsecondsPerQuarter)});
  }
  /// A note on channel `channel` (1 to 16) `delta` after the last event, and its note-on/off `length` later.
  SmfTrack& Note(uint32_t delta, uint32_t length, uint8_t key, int channel = 1, uint8_t velocity = 100) {
    uint8_t c = static_cast<uint8_t>(channel - 1);
    Event(delta, {static_cast<uint8_t>(0x90 | c), key, velocity});
    return Event(length, {static_cast<uint8_t>(0x80 | c), key, 0});
  }
  SmfTrack& End(uint32_t delta = 0) { return Meta(delta, 0x2F, ""); }
  const std::vector<uint8_t>& Data() const { return data_; }

  void Variable(uint32_t value) {
    uint8_t groups[5];
    int count = 0;
    do {
      groups[count++] = static_cast<uint8_t>(value & 0x7F);
      value >>= 7;
    } while (value != 0);
    while (count > 1) data_.push_back(static_cast<uint8_t>(groups[--count] | 0x80));
    data_.push_back(groups[0]);
  }

 private:
  std::vector<uint8_t> data_;
};

inline void PutBigEndian(std::string& out, uint32_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift);
}

/// The file: header chunk and one MTrk chunk per track.
inline std::string Smf(int format, uint16_t division, const std::vector<SmfTrack>& tracks) {
  std::string file = "MThd";
  PutBigEndian(file, 6, 4);
  PutBigEndian(file, static_cast<uint32_t>(format), 2);
  PutBigEndian(file, static_cast<uint32_t>(tracks.size()), 2);
  PutBigEndian(file, division, 2);
  for (const SmfTrack& track : tracks) {
    file += "MTrk";
    PutBigEndian(file, static_cast<uint32_t>(track.Data().size()), 4);
    file.append(track.Data().begin(), track.Data().end());
  }
  return file;
}

}  // namespace spieluhr::testing
