#pragma once
// The seven note letters and the order key signatures mark them in.

#include <array>
#include <cstdint>

namespace spieluhr {

/// The seven letters in the order c d e f g a h (h is the B of English names).
inline constexpr int kKeyLetters = 7;
inline constexpr uint8_t kKeyLetterOrder[kKeyLetters] = {'c', 'd', 'e', 'f', 'g', 'a', 'h'};

using LetterOrder = std::array<int, kKeyLetters>;
/// The letters in the order sharps are added, f c g d a e h, as indices into kKeyLetterOrder.
inline constexpr LetterOrder kSharpOrder = {3, 0, 4, 1, 5, 2, 6};
/// Flats are added in the reverse order: h e a d g c f.
inline constexpr LetterOrder kFlatOrder = [] {
  LetterOrder order{};
  for (int i = 0; i < kKeyLetters; ++i)
    order[static_cast<std::size_t>(i)] = kSharpOrder[static_cast<std::size_t>(kKeyLetters - 1 - i)];
  return order;
}();

}  // namespace spieluhr
