#pragma once
// A file made from the tune as it plays (sheet music, a picture, a ringtone):
// a listener of the player's events that hands over the whole file at the end.

#include <string>
#include <vector>

#include "score/events.h"

namespace spieluhr {

/// What the command line tells every exporter.
struct ExportOptions {
  std::string scoreName;  ///< the score's file name, "-" for standard input
  std::string outputPath;
  std::string meter;  ///< --meter=N/D, empty when unmetered
  std::string name;   ///< --name, for formats that carry one
};

class Exporter : public PlayListener {
 public:
  /// The whole file once the tune has ended; `warnings` get one line for each thing the format had to round.
  virtual std::string Finish(std::vector<std::string>& warnings) = 0;
};

}  // namespace spieluhr
