#pragma once
// Repeats, endings and parts laid out: the order a voice's written elements are played in.

#include <cstddef>
#include <string_view>
#include <vector>

#include "import/abc/element.h"
#include "import/imported_tune.h"

namespace spieluhr::abc {

/// The most elements played, repeats and parts laid out; the rest is left out with a warning.
inline constexpr size_t kMostPlayed = 4000000;

struct PlayingOrder {
  std::vector<size_t> played;           ///< indices of notes, rests, bars and changes, in playing order
  std::vector<ImportWarning> warnings;  ///< parts not in the tune, the cap reached
};

/// The order `elements` are played in. Each repeat is played until none of its endings asks for another
/// pass (twice without endings or with a first ending alone); a ":|" with no "|:" goes back to the last double bar, or
/// the start of the tune or part. With a `partOrder` ("ABAC"), the music before the first P: is played once, then each
/// part as that order names it.
PlayingOrder LayOutRepeats(const std::vector<Element>& elements, std::string_view partOrder);

}  // namespace spieluhr::abc
