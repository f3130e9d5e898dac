#pragma once
// What the reader left out or approximated, told once for each kind of thing.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "import/imported_tune.h"

namespace spieluhr::abc {

/// The place of byte `index` (counting from 0) of line `line`.
inline SourcePlace Place(uint32_t line, size_t index) {
  SourcePlace p;
  p.line = line;
  p.column = static_cast<uint32_t>(index + 1);
  return p;
}

/// The warnings of one tune: the first of each text with its place, the rest only counted.
class WarningLog {
 public:
  void Warn(const SourcePlace& place, const std::string& text);
  void Warn(uint32_t line, size_t index, const std::string& text) { Warn(Place(line, index), text); }
  /// Where a length or tempo was first rounded onto the tick grid, for the warning `Finish` adds.
  void RoundedAt(const SourcePlace& place) {
    if (!roundedAt_) roundedAt_ = place;
  }

  /// The warnings in the order first seen, each telling how many more like it there were; `rounded`
  /// adds the one for lengths too fine for the tick grid.
  std::vector<ImportWarning> Finish(bool rounded);

 private:
  std::vector<ImportWarning> warnings_;
  std::map<std::string, size_t> kinds_;  // text -> index in warnings_
  std::vector<uint64_t> repeats_;
  std::optional<SourcePlace> roundedAt_;
};

}  // namespace spieluhr::abc
