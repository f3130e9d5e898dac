/*
 * Merges warnings by exact text as they come; Finish writes the counts into the texts and gives
 * the list away, so it is called once, last.
 */
#include "import/abc/warning_log.h"

namespace spieluhr::abc {

void WarningLog::Warn(const SourcePlace& place, const std::string& text) {
  // The size is the index that the push_back below fills.
  auto [it, fresh] = kinds_.emplace(text, warnings_.size());
  if (!fresh) {
    ++repeats_[it->second];
    return;
  }
  warnings_.push_back({place, text});
  repeats_.push_back(0);
}

std::vector<ImportWarning> WarningLog::Finish(bool rounded) {
  if (rounded) Warn(roundedAt_.value_or(SourcePlace{}), "lengths too fine for the tick grid were rounded");
  for (size_t i = 0; i < warnings_.size(); ++i) {
    if (repeats_[i] > 0) warnings_[i].text += " (and " + std::to_string(repeats_[i]) + " more like it)";
  }
  return std::move(warnings_);
}

}  // namespace spieluhr::abc
