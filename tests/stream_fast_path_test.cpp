// The reader's fast paths must leave the score stream exactly as the byte-by-byte path does.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "score/stream.h"

namespace spieluhr {
namespace {

// The bytes must fit the buffer, as nothing checks it here. Starting in mid-line, at 3:7 with 3:6
// taken, lets a wrong line or column show in the comparison.
ScoreInput Buffered(const std::string& bytes, bool afterCR) {
  ScoreInput in;
  std::memcpy(in.buffer, bytes.data(), bytes.size());
  in.length = bytes.size();
  in.next = {3, 7};
  in.taken = {3, 6};
  in.afterCR = afterCR;
  return in;
}

TEST(StreamFastPath, TakingARunWithinALineCountsLikeTakingItsBytes) {
  // A line feed is tried first in a run, both after a CR and without one, and also inside and
  // twice in a row.
  const struct {
    std::string bytes;
    bool afterCR;
  } runs[] = {{"x", false},   {"x", true},    {"\n", true},          {"\n", false},
              {"\nab", true}, {"a\nb", true}, {"Titel^eins", false}, {"\n\n", true}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.bytes + (run.afterCR ? " after CR" : ""));
    ScoreInput byByte = Buffered(run.bytes, run.afterCR);
    for (std::size_t i = 0; i < run.bytes.size(); ++i) TakeByte(byByte);
    // Built afresh, because taking the bytes has already moved the first input on.
    ScoreInput atOnce = Buffered(run.bytes, run.afterCR);
    TakeBytesWithinLine(atOnce, run.bytes.size());
    EXPECT_EQ(atOnce.position, byByte.position);
    EXPECT_EQ(atOnce.next, byByte.next);
    EXPECT_EQ(atOnce.taken, byByte.taken);
    EXPECT_EQ(atOnce.afterCR, byByte.afterCR);
  }
}

}  // namespace
}  // namespace spieluhr
