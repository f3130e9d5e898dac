/*
 * Keeps a single table, built on the first call and shared afterwards, that ties a format's name
 * and extensions to its encoding and rate limit.
 */
#include "output/sound_formats.h"

namespace spieluhr {

namespace {

// The highest rate libvorbis encodes.
constexpr uint32_t kHighestOggRate = 200000;

}  // namespace

const std::vector<SoundFormat>& SoundFormats() {
  static const std::vector<SoundFormat> formats = {
      {"wav", {"wav"}, "WAV", SoundFileFormat::Wav, 0},
      {"flac", {"flac"}, "FLAC", SoundFileFormat::Flac, 0},
      {"ogg", {"ogg"}, "Ogg Vorbis", SoundFileFormat::Ogg, kHighestOggRate},
  };
  return formats;
}

}  // namespace spieluhr
