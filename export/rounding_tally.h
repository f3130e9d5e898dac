#pragma once
// What an exporter had to round, counted by kind: one warning line for each
// kind, with how often it happened and where it happened first.

#include <cstdint>
#include <string>
#include <vector>

#include "score/stream.h"

namespace spieluhr {

class RoundingTally {
 public:
  /// One more case of `what` ("a note of value 3 written as the nearest duration"), at `where` in the score.
  void Count(const std::string& what, ScorePosition where);
  /// One line per kind in the order first met: "WHAT (line L, column C)" or "WHAT: N times, first at line L, column C".
  void AppendTo(std::vector<std::string>& warnings) const;

 private:
  struct Kind {
    std::string what;
    ScorePosition first;
    uint64_t count;
  };
  std::vector<Kind> kinds_;
};

}  // namespace spieluhr
