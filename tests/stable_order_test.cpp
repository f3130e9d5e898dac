#include "import/stable_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace spieluhr {
namespace {

struct Tagged {
  int key = 0;
  std::string tag;
  bool operator==(const Tagged&) const = default;
};

// Many items of few keys, so that the merging runs and not only the insertion of short runs.
TEST(SortStably, OrdersAsStdStableSortKeepingEqualItemsInTheirOrder) {
  for (std::size_t count : {0, 1, 2, 17, 300}) {
    std::vector<Tagged> items;
    for (std::size_t i = 0; i < count; ++i) items.push_back({static_cast<int>((i * 5) % 7), std::to_string(i)});
    auto byKey = [](const Tagged& a, const Tagged& b) { return a.key < b.key; };
    std::vector<Tagged> expected = items;
    std::stable_sort(expected.begin(), expected.end(), byKey);
    SortStably(items, byKey);
    EXPECT_EQ(items, expected) << count << " items";
  }
}

}  // namespace
}  // namespace spieluhr
