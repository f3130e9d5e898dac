/*
 * Groups equal roundings by their text and turns each group into one warning line.
 */
#include "export/rounding_tally.h"

namespace spieluhr {

void RoundingTally::Count(const std::string& what, ScorePosition where) {
  for (Kind& kind : kinds_) {
    if (kind.what == what) {
      ++kind.count;
      return;
    }
  }
  // The place is stored with the first of a kind and stays; later ones only raise the count.
  kinds_.push_back(Kind{what, where, 1});
}

void RoundingTally::AppendTo(std::vector<std::string>& warnings) const {
  for (const Kind& kind : kinds_) {
    std::string place = "line " + std::to_string(kind.first.line) + ", column " + std::to_string(kind.first.column);
    warnings.push_back(kind.count == 1 ? kind.what + " (" + place + ")"
                                       : kind.what + ": " + std::to_string(kind.count) + " times, first at " + place);
  }
}

}  // namespace spieluhr
