// Repeats, endings and parts laid out from a voice's elements, written here as short tokens.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "import/abc/playing_order.h"

namespace spieluhr::abc {
namespace {

/// Elements from tokens: a letter is a note, "|" a bar, "||" a double bar, "|:" and ":|" repeat signs, "[1,3" or "[1-2"
/// an ending, "P:A" a part. Each element's column is its token's number, counting from 1.
std::vector<Element> Elements(const std::string& tokens) {
  std::vector<Element> elements;
  std::istringstream in(tokens);
  std::string t;
  while (in >> t) {
    Element e;
    e.line = 1;
    // One more than the element's index, so a warning placed at column 3 points to elements[2].
    e.column = static_cast<uint32_t>(elements.size() + 1);
    if (t == "|" || t == "||") {
      e.kind = Kind::Bar;
      e.doubleBar = t == "||";
    } else if (t == "|:") {
      e.kind = Kind::RepeatStart;
    } else if (t == ":|") {
      e.kind = Kind::RepeatEnd;
    } else if (t[0] == '[') {
      e.kind = Kind::Ending;
      // Bit n of the mask stands for pass n, so "[1,3" gives 2 + 8 = 10. Passes are single digits:
      // "[12" would set bits 1 and 2.
      for (size_t i = 1; i < t.size(); ++i) {
        if (t[i] == '-') {
          // The digits on both sides set their own bits too, so "[1-3" needs only pass 2 from
          // here; setting pass 3 twice is harmless. A dash must have a digit on each side.
          for (int pass = t[i - 1] - '0' + 1; pass <= t[i + 1] - '0'; ++pass) e.endings |= 1u << pass;
        } else if (t[i] != ',') {
          e.endings |= 1u << (t[i] - '0');
        }
      }
    } else if (t.rfind("P:", 0) == 0) {
      e.kind = Kind::PartField;
      e.part = t[2];
    } else {
      // Any token not matched above ends up here, so a mistyped sign such as "|||" becomes a note
      // with the key '|'. The key is the letter's character code, not a pitch, which lets Played
      // turn it back into the letter.
      e.kind = Kind::Note;
      e.key = t[0];
    }
    elements.push_back(e);
  }
  return elements;
}

/// The notes played, as their letters.
std::string Played(const std::vector<Element>& elements, const PlayingOrder& order) {
  std::string out;
  // The order holds indices, not elements, so it must be read with the same vector it was laid out
  // from.
  for (const size_t i : order.played) {
    if (elements[i].kind == Kind::Note) out += static_cast<char>(elements[i].key);
  }
  return out;
}

TEST(AbcPlayingOrder, RepeatsEndingsAndPartsComeOutInPlayingOrder) {
  struct Case {
    const char* name;
    const char* tokens;
    // One letter for each part to play; empty when the tune gives no order.
    const char* partOrder;
    const char* played;
  };
  // In "|: a [1,3 b :| [2,4 c :|" passes 1 and 3 take b, passes 2 and 4 take c, giving "abacabac".
  // With the order "BAB", the unnamed opening a comes once, then c, b, c.
  const Case cases[] = {
      {"an ending for two passes", "|: a [1-2 b :| [3 c", "", "ababac"},
      {"endings listed with commas", "|: a [1,2 b :| [3 c", "", "ababac"},
      {"bars and fields between the repeat sign and the ending", "|: a [1 b :| | | [2 c |", "", "abac"},
      {"a second repeat starts after the first", "|: a :| |: b [1 c :| [2 d", "", "aabcbd"},
      {"P: fields without an order are played as written", "a P:B b P:A c", "", "abc"},
      {"the music before the first part is played once", "a P:A b P:B c", "BAB", "acbc"},
      {"a repeat without a start goes back to the start of its part", "P:A a P:B b :| c", "AB", "abbc"},
      {"a part played twice plays its endings again", "P:A |: a [1 b :| [2 c", "AA", "abacabac"},
      {"a third ending after two that end in repeat signs", "|: a [1 b :| [2 c :| [3 d |", "", "abacad"},
      {"endings listed with commas for four passes", "|: a [1,3 b :| [2,4 c :|", "", "abacabac"},
      {"a repeat without a start goes back to the last double bar", "a || b :| c", "", "abbc"},
      {"a repeat without a start after the endings of another", "|: a [1 b :| [2 c || d :|", "", "abacdd"},
      {"a repeat without a start or a double bar goes back to the start", "a b :| c", "", "ababc"},
      {"a double bar inside a repeat does not move its start", "|: a || b :|", "", "abab"},
      {"a first ending alone: the music after the repeat is the second", "|: a [1 b :| c", "", "abac"},
  };
  for (const Case& c : cases) {
    const std::vector<Element> elements = Elements(c.tokens);
    const PlayingOrder order = LayOutRepeats(elements, c.partOrder);
    EXPECT_EQ(Played(elements, order), c.played) << c.name;
    // These layouts are all valid input, so even a correct order fails the case if it comes with a
    // warning.
    EXPECT_TRUE(order.warnings.empty()) << c.name;
  }
}

TEST(AbcPlayingOrder, BarsAndChangesArePlayedWithTheirNotes) {
  const std::vector<Element> elements = Elements("|: a | :| b");
  const PlayingOrder order = LayOutRepeats(elements, "");
  // Index 2 is the bar, repeated along with note 1. The repeat signs, 0 and 3, steer the order but
  // are not in it.
  EXPECT_EQ(order.played, (std::vector<size_t>{1, 2, 1, 2, 4}));
}

TEST(AbcPlayingOrder, PartsMissingFromTheTuneAreLeftOutWithAWarning) {
  const std::vector<Element> elements = Elements("P:A a");
  const PlayingOrder order = LayOutRepeats(elements, "AXAX");
  EXPECT_EQ(Played(elements, order), "aa");
  // Each X in the order warns separately, while both passes of A still play.
  ASSERT_EQ(order.warnings.size(), 2u);
  EXPECT_EQ(order.warnings[0].text, "part X of the order P: is not in the tune: left out");
}

TEST(AbcPlayingOrder, ThePlayedElementsAreCappedWithOneWarning) {
  // 256 passes of a part of 15,625 notes played twice: eight million notes.
  std::string part = "P:A |:";
  for (int i = 0; i < 15625; ++i) part += " a";
  part += " :|";
  const std::vector<Element> elements = Elements(part);
  const PlayingOrder order = LayOutRepeats(elements, std::string(256, 'A'));
  // A pass plays 15,625 × 2 = 31,250 notes, so 128 passes fill the 4,000,000 exactly and the cut
  // falls between two passes.
  EXPECT_EQ(order.played.size(), kMostPlayed);
  // The passes still to come after the cap must not add warnings of their own.
  ASSERT_EQ(order.warnings.size(), 1u);
  EXPECT_EQ(order.warnings[0].text, "more than 4000000 notes and changes with the repeats laid out: the rest left out");
  EXPECT_EQ(order.warnings[0].place.column, 3u);  // the first note of the part, where the next pass began
}

}  // namespace
}  // namespace spieluhr::abc
