/*
 * Checks how raw terminal bytes and SIGINT become key codes. The decoder tests feed bytes together
 * with a made-up time in nanoseconds and then drain the decoder through Ready and Take, so the
 * Escape wait runs out without any real waiting. The signal tests raise real SIGINTs in the test
 * process, so they install the handlers first and take them out again at the end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "platform/signals.h"
#include "platform/terminal_keyboard.h"
#include "score/cancel.h"
#include "score/program_end.h"

namespace spieluhr {
namespace {

// An extended key comes out as two ints, a 0 and then its code, so one key press can add two
// entries.
std::vector<int> KeysOf(KeyDecoder& decoder, int64_t nowNs) {
  std::vector<int> keys;
  while (decoder.Ready(nowNs)) keys.push_back(decoder.Take());
  return keys;
}

std::vector<int> Decode(const std::string& bytes, uint8_t interrupt = 3) {
  KeyDecoder decoder(interrupt);
  // Fed at time 0 and drained at kEscapeWaitNs, so a lone Escape or an unfinished sequence has run
  // out its wait and comes out too.
  decoder.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0);
  return KeysOf(decoder, kEscapeWaitNs);
}

// Sets the top bit: Scan(72) is 200, while Scan(134) stays 134 because that bit is already set.
constexpr int Scan(int code) { return 0x80 | code; }

TEST(KeyDecoder, TurnsTerminalBytesIntoKeys) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<int> keys;
  };
  // Some literals are split because a hex escape takes in every hex digit that follows: "\x03b"
  // would be a single character.
  const Case cases[] = {
      {"plain keys, oldest first", "eSl", {'e', 'S', 'l'}},
      {"Ctrl-C is the break key",
       "a\x03"
       "b",
       {'a', kBreakKey, 'b'}},
      {"cursor up", "\x1b[A", {0, Scan(72)}},
      {"cursor keys in application mode", "\x1bOD", {0, Scan(75)}},
      {"F4 is not S", "\x1bOS", {0, Scan(62)}},
      {"F1 is not P", "\x1bOP", {0, Scan(59)}},
      {"delete", "\x1b[3~", {0, Scan(83)}},
      {"F5", "\x1b[15~", {0, Scan(63)}},
      {"F12", "\x1b[24~", {0, Scan(134)}},
      {"Ctrl and cursor right", "\x1b[1;5C", {0, Scan(77)}},
      {"an unknown sequence", "\x1b[99~", {0, kUnknownSequenceCode}},
      {"Alt and E is not E",
       "\x1b"
       "e",
       {0, kUnknownSequenceCode}},
      {"two sequences and a key", "\x1b[B\x1b[Hs", {0, Scan(80), 0, Scan(71), 's'}},
      {"a lone Escape, once its wait is over", "\x1b", {27}},
      {"bytes above 127 are keys of their own", "\xc3\xa4", {0xc3, 0xa4}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), c.keys) << c.what;
}

TEST(KeyDecoder, TheTerminalsInterruptCharacterIsAlsoTheBreakKey) {
  EXPECT_EQ(Decode("\x07\x03", 7), (std::vector<int>{kBreakKey, kBreakKey}));
}

TEST(KeyDecoder, ASequenceSplitAcrossReadsIsStillOneKey) {
  KeyDecoder decoder;
  const uint8_t first[] = {27};
  const uint8_t second[] = {'[', '2'};
  const uint8_t third[] = {'~', 'e'};
  decoder.Feed(first, 1, 0);
  // One nanosecond before the wait is over, the Escape must still be held back, as it may begin a
  // sequence.
  EXPECT_TRUE(KeysOf(decoder, kEscapeWaitNs - 1).empty());
  decoder.Feed(second, 2, 10);
  EXPECT_TRUE(KeysOf(decoder, 20).empty());
  decoder.Feed(third, 2, 30);
  EXPECT_EQ(KeysOf(decoder, 40), (std::vector<int>{0, Scan(82), 'e'}));
}

TEST(KeyDecoder, AnUnfinishedSequenceGivesUpAfterTheWait) {
  KeyDecoder decoder;
  const uint8_t bytes[] = {27, '[', '1'};
  decoder.Feed(bytes, 3, 0);
  EXPECT_TRUE(KeysOf(decoder, 1).empty());
  EXPECT_EQ(KeysOf(decoder, kEscapeWaitNs), (std::vector<int>{0, kUnknownSequenceCode}));
}

TEST(InterruptBreakKeyboard, SigintIsTheBreakKeyAndEndsNothingByItself) {
  InstallSignalHandlers(true);
  InterruptBreakKeyboard keys;
  EXPECT_FALSE(keys.KeyWaiting());
  raise(SIGINT);
  EXPECT_FALSE(StopRequested());
  EXPECT_TRUE(keys.KeyWaiting());
  EXPECT_EQ(keys.TakeKey(), kBreakKey);
  EXPECT_FALSE(keys.KeyWaiting());
  // Taking a key waits for one.
  pthread_t self = pthread_self();
  std::thread later([self] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The signal is aimed at the test's own thread, the one waiting in TakeKey; the pause gives it
    // time to get there.
    pthread_kill(self, SIGINT);
  });
  EXPECT_EQ(keys.TakeKey(), kBreakKey);
  later.join();
  RemoveSignalHandlers();
}

TEST(InterruptBreakKeyboard, ASecondSigintWhileTheFirstWaitsBreaksOffAtOnce) {
  InstallSignalHandlers(true);
  InterruptBreakKeyboard keys;
  raise(SIGINT);
  EXPECT_FALSE(StopRequested()) << "the first waits for the note to end";
  raise(SIGINT);
  EXPECT_TRUE(StopRequested()) << "the second cuts the note short";
  try {
    ThrowIfStopRequested();
    ADD_FAILURE() << "nothing thrown";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.kind, ProgramEnd::Kind::Break);
    EXPECT_EQ(end.number, 255);
  }
  RemoveSignalHandlers();
  // The second SIGINT left the stop request set, and later tests in this process would see it.
  ClearStopRequest();
}

}  // namespace
}  // namespace spieluhr
