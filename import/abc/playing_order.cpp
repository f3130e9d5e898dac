#include "import/abc/playing_order.h"

#include <algorithm>
#include <string>
#include <utility>

namespace spieluhr::abc {
namespace {

bool EndingFor(const Element& e, int pass) { return (e.endings & (1u << pass)) != 0; }

class OrderBuilder {
 public:
  explicit OrderBuilder(const std::vector<Element>& elements) : elements_(elements) {}

  /// Plays elements [begin, end), its repeats laid out; nothing once the cap is reached.
  void PlaySegment(size_t begin, size_t end);
  void Warn(const SourcePlace& place, std::string text) { order_.warnings.push_back({place, std::move(text)}); }
  PlayingOrder Take() { return std::move(order_); }

 private:
  size_t SkipEnding(size_t from, size_t end, int pass) const;
  uint32_t EndingPasses(size_t start, size_t end) const;
  /// Adds element `i` to the order; false, with a warning, when the cap is reached.
  bool Play(size_t i);

  /// The repeat being played: where it goes back to, the pass through it, the ending being played.
  struct Repeat {
    size_t start = 0;
    int pass = 1;
    uint32_t ending = 0;          ///< its mask; 0 outside endings
    bool fromRepeatSign = false;  ///< started by "|:"; else by a double bar, a finished repeat or the start
  };
  /// At a ":|": back to the repeat's start for another pass, or on past it; where to go on.
  size_t AtRepeatEnd(size_t i, size_t end, Repeat& repeat) const;
  /// At an ending: played when it is this pass's, else skipped to the one that is, or past the repeat.
  size_t AtEnding(size_t i, size_t end, Repeat& repeat) const;

  const std::vector<Element>& elements_;
  PlayingOrder order_;
  bool full_ = false;
};

/// Whether the element takes time: a note or a rest.
bool Sounds(const Element& e) { return e.kind == Kind::Note || e.kind == Kind::Rest; }

/// From an ending that is not this pass's: the next ending for it, or the music after the endings.
/// The endings go on past a ":|" while another ending follows it before any note.
size_t OrderBuilder::SkipEnding(size_t from, size_t end, int pass) const {
  size_t afterRepeatEnd = end;
  bool pastRepeatEnd = false;
  for (size_t j = from; j < end; ++j) {
    const Element& e = elements_[j];
    if (e.kind == Kind::Ending && EndingFor(e, pass)) return j;
    if (e.kind == Kind::Ending) pastRepeatEnd = false;
    if (e.kind == Kind::RepeatStart) return j;
    if (e.kind == Kind::RepeatEnd) {
      pastRepeatEnd = true;
      afterRepeatEnd = j + 1;
    }
    if (pastRepeatEnd && Sounds(e)) return afterRepeatEnd;
  }
  return pastRepeatEnd ? afterRepeatEnd : end;
}

/// The passes the endings of the repeat starting at `start` are for, all its endings together ("[1,3", "[2,4").
uint32_t OrderBuilder::EndingPasses(size_t start, size_t end) const {
  uint32_t passes = 0;
  bool pastRepeatEnd = false;
  for (size_t j = start; j < end; ++j) {
    const Element& e = elements_[j];
    if (e.kind == Kind::RepeatStart || (pastRepeatEnd && Sounds(e))) break;
    if (e.kind == Kind::Ending) {
      passes |= e.endings;
      pastRepeatEnd = false;
    }
    if (e.kind == Kind::RepeatEnd) pastRepeatEnd = true;
  }
  return passes;
}

bool OrderBuilder::Play(size_t i) {
  if (order_.played.size() >= kMostPlayed) {
    const Element& e = elements_[i];
    Warn(SourcePlace{e.line, e.column, -1, 0}, "more than " + std::to_string(kMostPlayed) +
                                                   " notes and changes with the repeats laid out: the rest left out");
    full_ = true;
    return false;
  }
  order_.played.push_back(i);
  return true;
}

void OrderBuilder::PlaySegment(size_t begin, size_t end) {
  if (full_) return;
  Repeat repeat{begin};
  size_t i = begin;
  while (i < end) {
    switch (elements_[i].kind) {
      case Kind::RepeatStart:
        repeat = Repeat{i + 1, 1, 0, true};
        ++i;
        break;
      case Kind::Bar:
        // A ":|" with no "|:" before it goes back to the last double bar, which also ends an ending.
        if (elements_[i].doubleBar && (!repeat.fromRepeatSign || repeat.ending != 0)) repeat = Repeat{i + 1};
        if (!Play(i)) return;
        ++i;
        break;
      case Kind::RepeatEnd:
        i = AtRepeatEnd(i, end, repeat);
        break;
      case Kind::Ending:
        i = AtEnding(i, end, repeat);
        break;
      default:
        if (!Play(i)) return;
        ++i;
        break;
    }
  }
}

size_t OrderBuilder::AtRepeatEnd(size_t i, size_t end, Repeat& repeat) const {
  const int pass = repeat.pass;
  const uint32_t passes = EndingPasses(repeat.start, end);
  // Without endings, or with a first ending alone (what follows the ":|" is the second), twice.
  const bool twice = pass == 1 && (passes == 0 || passes == (1u << 1));
  const bool more = pass < kMostPasses && (((passes >> (pass + 1)) & 1u) != 0 || twice);
  if (!more) {
    repeat = Repeat{i + 1};
    return i + 1;
  }
  repeat.pass = pass + 1;
  repeat.ending = 0;
  return repeat.start;
}

size_t OrderBuilder::AtEnding(size_t i, size_t end, Repeat& repeat) const {
  if (EndingFor(elements_[i], repeat.pass)) {
    repeat.ending = elements_[i].endings;
    return i + 1;
  }
  const size_t next = SkipEnding(i + 1, end, repeat.pass);
  if (next < end && elements_[next].kind == Kind::Ending) {
    repeat.ending = elements_[next].endings;
    return next + 1;
  }
  // No ending for this pass: the repeat is over.
  repeat = Repeat{next};
  return next;
}

}  // namespace

PlayingOrder LayOutRepeats(const std::vector<Element>& elements, std::string_view partOrder) {
  OrderBuilder builder(elements);
  std::vector<std::pair<char, std::pair<size_t, size_t>>> parts;  // label, element range
  size_t firstPart = elements.size();
  if (!partOrder.empty()) {
    for (size_t i = 0; i < elements.size(); ++i) {
      if (elements[i].kind != Kind::PartField) continue;
      if (parts.empty()) firstPart = i;
      else parts.back().second.second = i;
      parts.push_back({elements[i].part, {i + 1, elements.size()}});
    }
  }
  if (parts.empty()) {
    builder.PlaySegment(0, elements.size());
    return builder.Take();
  }
  builder.PlaySegment(0, firstPart);
  for (const char label : partOrder) {
    auto it = std::find_if(parts.begin(), parts.end(), [&](const auto& p) { return p.first == label; });
    if (it == parts.end()) {
      builder.Warn(SourcePlace{0, 1, -1, 0},
                   std::string("part ") + label + " of the order P: is not in the tune: left out");
      continue;
    }
    builder.PlaySegment(it->second.first, it->second.second);
  }
  return builder.Take();
}

}  // namespace spieluhr::abc
