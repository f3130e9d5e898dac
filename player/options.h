#pragma once
// The command line: spieluhr [OPTION]... [FILE]

#include <cstdint>
#include <string>

namespace spieluhr {

struct Options {
  std::string scorePath = "-";      ///< "-" is standard input
  std::string device = "auto";      ///< -d, --device: auto, none, speaker[:PATH], alsa[:PCM]
  std::string outputPath;           ///< -o, --output: render to this file instead of playing
  bool quiet = false;               ///< -q, --quiet: no echo on stdout
  bool check = false;               ///< --check: read the score and print a summary
  uint32_t sampleRate = 48000;      ///< --rate
  int volumePercent = 25;           ///< --volume
};

}  // namespace spieluhr
