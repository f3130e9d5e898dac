#pragma once
// The sound file formats the synthesizer's samples are written in, one row each,
// with the highest rate each encoder takes.

#include <cstdint>
#include <string_view>
#include <vector>

#include "output/sound_file_sink.h"

namespace spieluhr {

struct SoundFormat {
  std::string_view name;                     ///< as --format names it
  std::vector<std::string_view> extensions;  ///< lower case, without the dot
  std::string_view title;                    ///< in messages: "Ogg Vorbis"
  SoundFileFormat encoding;
  uint32_t highestRate;  ///< 0 when any rate the program takes is held
};

/// Every sound file format, in the order the help lists them.
const std::vector<SoundFormat>& SoundFormats();

}  // namespace spieluhr
