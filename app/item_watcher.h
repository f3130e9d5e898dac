#pragma once
// A keyboard that never has a key. The player asks it after every item of the
// score, which makes it the place to look at the state between items.

#include <functional>
#include <utility>

#include "score/platform.h"

namespace spieluhr {

class ItemWatcher final : public Keyboard {
 public:
  /// `afterItem` runs each time an item of the score has been carried out and the tune goes on.
  explicit ItemWatcher(std::function<void()> afterItem) : afterItem_(std::move(afterItem)) {}

  bool KeyWaiting() override {
    afterItem_();
    return false;
  }
  int TakeKey() override { return 0; }

 private:
  std::function<void()> afterItem_;
};

}  // namespace spieluhr
