#pragma once
// Stable sorting for the importers, all through one sort of positions: a merge sort for every kind of item
// sorted would make the page's wasm several kilobytes larger for no gain.

#include <cstddef>
#include <utility>
#include <vector>

namespace spieluhr {

/// The positions 0 to count - 1 in the order `before(context, a, b)` puts them, equal ones in their own order.
std::vector<std::size_t> StableOrder(std::size_t count,
                                     bool (*before)(const void* context, std::size_t a, std::size_t b),
                                     const void* context);

/// Sorts `items` as std::stable_sort does with `before`.
template <typename Item, typename Before>
void SortStably(std::vector<Item>& items, Before before) {
  struct Sorting {
    const std::vector<Item>& items;
    Before& before;
  } sorting{items, before};
  std::vector<std::size_t> order = StableOrder(
      items.size(),
      [](const void* context, std::size_t a, std::size_t b) {
        const Sorting& s = *static_cast<const Sorting*>(context);
        return static_cast<bool>(s.before(s.items[a], s.items[b]));
      },
      &sorting);
  std::vector<Item> sorted(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) sorted[i] = std::move(items[order[i]]);
  items = std::move(sorted);
}

}  // namespace spieluhr
