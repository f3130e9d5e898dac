// The whole player on the recording device: echo bytes, tone timeline, waits and exit code.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "score_runner.h"

namespace spieluhr {
namespace {

using testing::RunScore;
using Tones = std::vector<RecordedTone>;
using Waits = std::vector<uint16_t>;

// Expected after the echo of the character that was refused: that character comes first, then this
// message on a line of its own.
const std::string kWrong = "\r\nFalsches Zeichen\r\n";

// One score with all that a run of it must produce. Tones are written as start in ms, frequency in
// Hz and length in ms, so {500, 293, 250} starts half a second into the tune and lasts a quarter
// of a second. Rests appear among the waits but not among the tones.
struct PlayCase {
  const char* name;
  std::string score;
  std::string echo;
  Tones tones;
  Waits waits;  // every wait in order, the final 50 ms pause included
  int exitCode = 0;
};

// Found by GoogleTest through the argument's type; it makes the test output show the name of the
// case in place of its raw contents.
void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.name; }

// Has no state of its own; it only ties the parameter type to the three groups of cases below,
// which all run through the same test body.
class Play : public ::testing::TestWithParam<PlayCase> {};

// Applies the same closing conditions however the score ends, including those endings that skip
// the final pause: no tone may be left sounding, and the device must be finished exactly once.
TEST_P(Play, EchoTimelineAndExitCode) {
  const PlayCase& c = GetParam();
  auto run = RunScore(c.score);
  EXPECT_EQ(run.echo, c.echo);
  EXPECT_EQ(run.device.tones, c.tones);
  EXPECT_EQ(run.device.waits, c.waits);
  EXPECT_EQ(run.result.exitCode, c.exitCode);
  EXPECT_EQ(run.result.signal, 0);
  EXPECT_FALSE(run.device.sounding);
  EXPECT_EQ(run.device.finishCalls, 1);
}

// Builds strings with control bytes from a list of characters. A literal converted to std::string
// would stop at a NUL, and an escape such as \x1a followed by d would be read as one longer
// hexadecimal number.
std::string Str(std::initializer_list<char> bytes) { return std::string(bytes); }

// A whole note lasts 2000 ms by default, so c4 is 2000 / 4 = 500 and its dot adds half, 750.
// Division drops the remainder: 2000 / 48 = 41, and 3 / 4 = 0 under %D3. Numbers wrap in 16 bits:
// c65537 becomes 1, a whole note, and c40000 becomes negative and also counts as whole. A tempo of
// 40000 becomes -25536; half of it is -12768, which as an unsigned wait is 52768 ms.
INSTANTIATE_TEST_SUITE_P(
    Loop, Play,
    ::testing::Values(
        PlayCase{"EmptyInput", "", "", {}, {50}},
        PlayCase{"BlanksAndLineEndsOnly", "  \r\n \r", "  \r\n \r\n", {}, {50}},
        PlayCase{"NoteWithoutNumberIsWhole", "c", "c", {{0, 261, 2000}}, {2000, 50}},
        PlayCase{"ZeroIsWhole", "c0", "c0", {{0, 261, 2000}}, {2000, 50}},
        PlayCase{"DottedQuarter", "c4.", "c4.", {{0, 261, 750}}, {750, 50}},
        PlayCase{"SecondDotIsWrong", "c4..", "c4.." + kWrong, {{0, 261, 750}}, {750, 50}},
        PlayCase{"Rest", "p4", "p4", {}, {500, 50}},
        PlayCase{"ValueAboveTempoIsZeroLength", "%D3 c4 d", "%D3 c4 d", {{0, 261, 0}, {0, 293, 3}}, {0, 3, 50}},
        PlayCase{"TwoOctavesUp", "++c4", "++c4", {{0, 1044, 500}}, {500, 50}},
        PlayCase{"NotesFollowEachOtherWithoutGaps",
                 "c4 d8 p8 e2",
                 "c4 d8 p8 e2",
                 {{0, 261, 500}, {500, 293, 250}, {1000, 330, 1000}},
                 {500, 250, 250, 1000, 50}},
        PlayCase{"ValueSpansBlanksAndLineEnds", "c4 8", "c4 8", {{0, 261, 41}}, {41, 50}},
        PlayCase{"ValueWrapsInSixteenBits", "c65537", "c65537", {{0, 261, 2000}}, {2000, 50}},
        PlayCase{"NegativeValueIsWhole", "c40000", "c40000", {{0, 261, 2000}}, {2000, 50}},
        PlayCase{"NegativeTempoIsALongWait", "%D40000 c2", "%D40000 c2", {{0, 261, 52768}}, {52768, 50}},
        PlayCase{"DotWrapsInSixteenBits", "%D30000 c.", "%D30000 c.", {{0, 261, 45000}}, {45000, 50}},
        PlayCase{"TempoZeroMakesEveryNoteZero", "%D c4 d", "%D c4 d", {{0, 261, 0}, {0, 293, 0}}, {0, 0, 50}},
        PlayCase{"LowToneStillStartsTheDevice", "%H20 c,", "%H20 c,", {{0, 6, 2000}}, {2000, 50}}));

// A CR ends a line and takes a following LF with it, and the echo writes CR LF for both forms; an
// LF without a CR is a wrong character. Byte 26 ends the input at any point and is not echoed, so
// "c1", 26, "6" is a whole note and not a sixteenth. After a CR the LF still appears in the echo
// although byte 26 follows. Wrong characters are echoed, end the score and leave the tones before
// them untouched.
INSTANTIATE_TEST_SUITE_P(
    Reader, Play,
    ::testing::Values(
        PlayCase{"CrLfLines",
                 "c4 d4\r\ne2",
                 "c4 d4\r\ne2",
                 {{0, 261, 500}, {500, 293, 500}, {1000, 330, 1000}},
                 {500, 500, 1000, 50}},
        PlayCase{"LoneCrLinesEchoAsCrLf", "c4\rd4\r", "c4\r\nd4\r\n", {{0, 261, 500}, {500, 293, 500}}, {500, 500, 50}},
        PlayCase{"CrCrLfIsTwoLineEnds", "c4\r\r\nd4", "c4\r\n\r\nd4", {{0, 261, 500}, {500, 293, 500}}, {500, 500, 50}},
        PlayCase{"LoneLfIsAWrongCharacter", "c4\nd4", "c4\n" + kWrong, {{0, 261, 500}}, {500, 50}},
        PlayCase{"TabIsAWrongCharacter", "c4\td4", "c4\t" + kWrong, {{0, 261, 500}}, {500, 50}},
        PlayCase{"CtrlZEndsTheScore", Str({'c', '4', ' ', 26, 'd', '4'}), "c4 ", {{0, 261, 500}}, {500, 50}},
        PlayCase{"CtrlZAfterCrKeepsTheLf", Str({'c', '4', 13, 26, '\n', 'd'}), "c4\r\n", {{0, 261, 500}}, {500, 50}},
        PlayCase{"CtrlZStopsAValue", Str({'c', '1', 26, '6'}), "c1", {{0, 261, 2000}}, {2000, 50}},
        PlayCase{"NulIsAWrongCharacter",
                 Str({'c', '4', 0, 'd'}),
                 Str({'c', '4', 0}) + kWrong,
                 {{0, 261, 500}},
                 {500, 50}},
        PlayCase{"HighBytesAreWrongCharacters", "\xe4", "\xe4" + kWrong, {}, {50}},
        PlayCase{"WrongCharactersInPlace", "x", "x" + kWrong, {}, {50}},
        PlayCase{"DigitWhereANoteIsExpected", "9", "9" + kWrong, {}, {50}},
        PlayCase{"DotWhereANoteIsExpected", ".", "." + kWrong, {}, {50}},
        PlayCase{"HTakesNoSuffix", "his", "hi" + kWrong, {{0, 495, 2000}}, {2000, 50}},
        PlayCase{"EssLeavesAnS", "ess", "ess" + kWrong, {{0, 309, 2000}}, {2000, 50}},
        PlayCase{"ApostropheAfterCommaIsWrong", "c,'", "c,'" + kWrong, {{0, 130, 2000}}, {2000, 50}},
        PlayCase{"BlanksAfterTheWrongCharacterAreNotRead", "x   c", "x" + kWrong, {}, {50}}));

// Three endings differ here. %E and a wrong character still wait the closing 50 ms, whereas a key
// signature without a usable letter ends at once, with no such wait. "% Hallo" shows that H is
// taken as a command: it has no number, so the reference pitch is 0, a becomes a silent whole note
// of 2000 ms, and l is the wrong character. In text lines an underscore is dropped from the echo
// and a caret removes one later blank, so two carets remove two.
INSTANTIATE_TEST_SUITE_P(
    Commands, Play,
    ::testing::Values(
        PlayCase{"EndCommand", "%E c", "%E", {}, {50}}, PlayCase{"EndCommandOtherMark", "&e c", "&e", {}, {50}},
        PlayCase{"BlanksAfterTheMark", "% \r\n e c", "% \r\n e", {}, {50}},
        PlayCase{"TempoCommand", "%D1000 c4", "%D1000 c4", {{0, 261, 250}}, {250, 50}},
        PlayCase{"ReferencePitch", "%H432 a4 c4", "%H432 a4 c4", {{0, 432, 500}, {500, 256, 500}}, {500, 500, 50}},
        PlayCase{"ReferencePitchZeroMakesRests", "%H c4", "%H c4", {}, {500, 50}},
        PlayCase{"ReferencePitchOneStops", "%H1 c4 d", "%H1 c4", {}, {50}},
        PlayCase{"HalloIsTheReferencePitchCommand", "% Hallo", "% Hal" + kWrong, {}, {2000, 50}},
        PlayCase{"SharpWithoutLetterEndsAtOnce", "%#x c", "%#x", {}, {}},
        PlayCase{"FlatAtTheEndEndsAtOnce", "c4 %B", "c4 %B", {{0, 261, 500}}, {500}},
        PlayCase{"FlatOnBEndsAtOnce", "%Bb c", "%Bb", {}, {}},
        PlayCase{"TextLine", "% Titel^ eins\r\nc4", "% Titel^eins\r\nc4", {{0, 261, 500}}, {500, 50}},
        PlayCase{"TextLineUnderscores", "%_^a_b", "%_^ab", {}, {50}},
        PlayCase{"CaretsStack", "%x^^ a b c\r\n", "%x^^ab c\r\n", {}, {50}},
        PlayCase{"CaretReachesAcrossTheLine", "%x^ab cd e\r\n", "%x^abcd e\r\n", {}, {50}},
        PlayCase{"TextLineKeepsNotesAndDigits", "%Text c4 d4\rc8", "%Text c4 d4\r\nc8", {{0, 261, 250}}, {250, 50}},
        PlayCase{"TextLineAtTheEndWithoutLineBreak", "%Schluss", "%Schluss", {}, {50}},
        PlayCase{"TextLineStopsAtCtrlZ", Str({'%', 'x', 'y', 26, 'c'}), "%xy", {}, {50}},
        PlayCase{"MarkAtTheEnd", "c4 %", "c4 %", {{0, 261, 500}}, {500, 50}},
        PlayCase{"TabAfterTheMarkIsAText", "%\tc4\r\nd4", "%\tc4\r\nd4", {{0, 293, 500}}, {500, 50}},
        PlayCase{"KeySignatureCommandsAccumulate",
                 "%#f %#c f4 c4 g4",
                 "%#f %#c f4 c4 g4",
                 {{0, 371, 500}, {500, 278, 500}, {1000, 391, 500}},
                 {500, 500, 500, 50}}));

// The marks add no time to the tune: the first c still fills its 500 ms although it is silent,
// which is why the only recorded tone starts at 500. The minus signs undo the plus signs exactly,
// so the second c is back at 261 Hz.
TEST(Play, AMillionOctaveMarksCostNothingAndWrap) {
  std::string score(1'000'000, '+');
  score += "c4 ";
  score += std::string(1'000'000, '-');
  score += "c4";
  auto run = RunScore(score);
  EXPECT_EQ(run.echo, score);
  EXPECT_EQ(run.device.tones, (Tones{{500, 261, 500}}));  // the first c is shifted to 0: a rest
  // One pass for each of the 2,000,000 marks, one for each of the two notes, and one more.
  EXPECT_EQ(run.state->loopPasses, 2'000'003u);
}

// A score played while keys are pressed. Each key carries the time in ms at which it becomes
// available, so {100, 'S'} arrives during a first note of 500 ms.
struct KeyCase {
  const char* name;
  std::string score;
  std::vector<ScriptedKey> keys;
  std::string echo;
  Tones tones;
  int exitCode = 0;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class Keys : public ::testing::TestWithParam<KeyCase> {};

// The echo shows where a key takes effect. The letter of the next note has already been read while
// the current one sounds, so a tempo message lands between that letter and its number: "c4 d", the
// message, then "4". The number is read afterwards, so that note already has the new length.
TEST_P(Keys, ActAfterTheItem) {
  const KeyCase& c = GetParam();
  auto run = RunScore(c.score, c.keys);
  EXPECT_EQ(run.echo, c.echo);
  EXPECT_EQ(run.device.tones, c.tones);
  EXPECT_EQ(run.result.exitCode, c.exitCode);
}

// One press changes the tempo by 100 from its default of 2000. Cases with several presses spell
// out the later messages themselves.
const std::string kFaster = "\r\nTempo = 1900\r\n";
const std::string kSlower = "\r\nTempo = 2100\r\n";

// Keys act one per item, the oldest first. With two presses of s during c4, d4 lasts 1900 / 4 =
// 475 ms and e4 1800 / 4 = 450 ms, starting at 975. Commands count as items too: an L at time 0
// raises the 1000 set by the first %D to 1100, but the second %D then sets 500, so c4 lasts 125
// ms. An octave mark is also an item, so a key waiting from the start is taken after the + and
// before the c.
INSTANTIATE_TEST_SUITE_P(
    Keyboard, Keys,
    ::testing::Values(
        KeyCase{"Faster", "c4 d4", {{100, 'S'}}, "c4 d" + kFaster + "4", {{0, 261, 500}, {500, 293, 475}}},
        KeyCase{"SlowerLowerCase", "c4 d4", {{100, 'l'}}, "c4 d" + kSlower + "4", {{0, 261, 500}, {500, 293, 525}}},
        KeyCase{"EndKey", "c4 d4", {{100, 'E'}}, "c4 d", {{0, 261, 500}}},
        KeyCase{"EndKeyLowerCase", "c4 d4", {{100, 'e'}}, "c4 d", {{0, 261, 500}}},
        KeyCase{"OtherKeyIsSwallowed",
                "c4 d4",
                {{100, 'x'}, {100, 0}, {100, 'H'}},
                "c4 d4",
                {
                    {0, 261, 500},
                    {500, 293, 500},
                }},
        KeyCase{"OneKeyPerItemOldestFirst",
                "c4 d4 e4",
                {{10, 's'}, {20, 's'}},
                "c4 d" + std::string("\r\nTempo = 1900\r\n") + "4 e\r\nTempo = 1800\r\n4",
                {{0, 261, 500}, {500, 293, 475}, {975, 330, 450}}},
        KeyCase{"KeyDuringTheLastNoteIsStillTaken", "c4", {{100, 'S'}}, "c4" + kFaster, {{0, 261, 500}}},
        KeyCase{"KeyDuringCommandsIsTakenAfterEachCommand",
                "%D1000 %D500 c4",
                {{0, 'L'}},
                "%D1000 %\r\nTempo = 1100\r\nD500 c4",
                {{0, 261, 125}}},
        KeyCase{"KeyBeforeTheFirstItemWaitsForIt", "+c4", {{0, 'S'}}, "+c" + kFaster + "4", {{0, 522, 475}}},
        // A cursor key is two codes, each taken after its own item: an E behind it waits two more.
        KeyCase{"CursorKeyDelaysTheKeyAfterItByTwoItems",
                "c4 d4 e4 f4",
                {{100, 0}, {100, 0xC8}, {100, 'E'}},
                "c4 d4 e4 f",
                {{0, 261, 500}, {500, 293, 500}, {1000, 330, 500}}},
        KeyCase{"BreakKeyEndsWith255AfterTheNote", "c4 d4", {{100, kBreakKey}}, "c4 d", {{0, 261, 500}}, 255}));

// E takes back what a sound card still holds of the note, so that the tune falls silent at once; no other key does.
TEST(Keys, OnlyTheEndKeyDropsWhatTheDeviceHoldsQueued) {
  // Pairs a key with the number of drop calls expected from a run in which it is pressed during
  // the first note. The break key ends the tune as well but must leave the queue alone.
  const std::pair<int, int> cases[] = {{'E', 1}, {'e', 1}, {'S', 0}, {'l', 0}, {'x', 0}, {kBreakKey, 0}};
  for (auto [key, drops] : cases) {
    auto run = RunScore("c4 d4", {{100, key}});
    // Adds the key's code to the message, since the loop has no other trace of which pair failed.
    EXPECT_EQ(run.device.dropCalls, drops) << "key " << key;
  }
}

// On a terminal the keys are also looked for during a note (here every 100 ms): E ends the note there, and
// the other keys are held and act after it as ever, one per item, the break key first.
struct NoteKeyCase {
  const char* name;
  std::string score;
  std::vector<ScriptedKey> keys;
  std::string echo;
  Tones tones;
  Waits waits;  // the final 50 ms pause included
  int exitCode = 0;
  uint32_t passes = 1;
};

// Overloaded for this case type as for the others, so that a failure shows a readable name.
void PrintTo(const NoteKeyCase& c, std::ostream* os) { *os << c.name; }

class KeysDuringANote : public ::testing::TestWithParam<NoteKeyCase> {};

// With this interval a note is waited out in slices: 500 ms become five waits of 100, and 475 ms
// become four of 100 and one of 75.
constexpr uint16_t kLookEveryMs = 100;

// Comparing the waits is essential here: they show at which slice a key was noticed, which the
// echo alone cannot tell.
TEST_P(KeysDuringANote, EndKeyActsAtOnceTheOthersAfterTheNote) {
  const NoteKeyCase& c = GetParam();
  auto run = RunScore(c.score, c.keys, PlayerConfig{.passes = c.passes}, kLookEveryMs);
  EXPECT_EQ(run.echo, c.echo);
  EXPECT_EQ(run.device.tones, c.tones);
  EXPECT_EQ(run.device.waits, c.waits);
  EXPECT_EQ(run.result.exitCode, c.exitCode);
  EXPECT_FALSE(run.device.sounding);
  EXPECT_EQ(run.device.finishCalls, 1);
}

// Used where a full quarter note is played and nothing follows it. The break key ends the run
// without the closing pause, so no 50 stands at the end.
const Waits kQuarterInLooks{100, 100, 100, 100, 100};

// An E at 130 ms is noticed at the end of the second slice, so the note lasts 200 ms. It overtakes
// keys that are already held, and these then have no effect: no tempo message appears. In the
// later pass the tune has used 500 + 50 ms when the note starts again at 550; an E at 620 is
// noticed at 650, after 100 ms of it. The break key lets the note finish, but goes ahead of an S
// pressed earlier, and the exit code is 255.
INSTANTIATE_TEST_SUITE_P(
    Keyboard, KeysDuringANote,
    ::testing::Values(NoteKeyCase{"EndKeyCutsTheNote", "c4 d4", {{130, 'E'}}, "c4 d", {{0, 261, 200}}, {100, 100, 50}},
                      NoteKeyCase{"EndKeyCutsARest", "p4 c4", {{130, 'e'}}, "p4 c", {}, {100, 100, 50}},
                      NoteKeyCase{"EndKeyBehindHeldKeysActsAtOnce",
                                  "c4 d4",
                                  {{100, 'S'}, {100, 0}, {100, 0xC8}, {150, 'E'}},
                                  "c4 d",
                                  {{0, 261, 200}},
                                  {100, 100, 50}},
                      NoteKeyCase{"EndKeyInALaterPass",
                                  "c4",
                                  {{620, 'E'}},
                                  "c4c4",
                                  {{0, 261, 500}, {550, 261, 100}},
                                  {100, 100, 100, 100, 100, 50, 100, 50},
                                  0,
                                  0},
                      NoteKeyCase{"SpeedKeyActsFromTheNextNote",
                                  "c4 d4",
                                  {{130, 'S'}},
                                  "c4 d" + kFaster + "4",
                                  {{0, 261, 500}, {500, 293, 475}},
                                  {100, 100, 100, 100, 100, 100, 100, 100, 100, 75, 50}},
                      NoteKeyCase{"HeldKeysActOnePerItem",
                                  "c4 d4 e4",
                                  {{10, 's'}, {20, 's'}},
                                  "c4 d" + std::string("\r\nTempo = 1900\r\n") + "4 e\r\nTempo = 1800\r\n4",
                                  {{0, 261, 500}, {500, 293, 475}, {975, 330, 450}},
                                  {100, 100, 100, 100, 100, 100, 100, 100, 100, 75, 100, 100, 100, 100, 50, 50}},
                      NoteKeyCase{"BreakKeyWaitsForTheNoteAndGoesBeforeHeldKeys",
                                  "c4 d4",
                                  {{100, 'S'}, {150, kBreakKey}},
                                  "c4 d",
                                  {{0, 261, 500}},
                                  kQuarterInLooks,
                                  255}));

// Twenty-one presses take the tempo from 2000 through 0 to -100, with nothing stopping it on the
// way.
TEST(Keys, TempoWrapsWithoutBounds) {
  std::vector<ScriptedKey> presses(21, ScriptedKey{0, 'S'});
  std::string score;
  // One rest for each press, because a single key is taken per item; with fewer rests the final
  // note would start before the tempo had become negative.
  for (int i = 0; i < 21; ++i) score += "p ";
  score += "c2";
  auto run = RunScore(score, presses);
  EXPECT_NE(run.echo.find("\r\nTempo = 0\r\n"), std::string::npos);
  EXPECT_NE(run.echo.find("\r\nTempo = -100\r\n"), std::string::npos);
  // The start is copied from the run itself, so only the pitch and the length are checked. As an
  // unsigned 16-bit number, -50 is 65536 - 50 = 65486.
  EXPECT_EQ(run.device.tones, (Tones{{run.device.tones[0].startMs, 261, 65486}}));  // -100 div 2 = -50
}

// The d in the echo was read before the key was taken, and it must still be written out although
// it is not played. The device is finished on this way out too.
TEST(Keys, BreakKeyWritesOutTheEchoAndSkipsTheFinalPause) {
  auto run = RunScore("c4 d4 e4", {{0, kBreakKey}});
  EXPECT_EQ(run.echo, "c4 d");
  EXPECT_EQ(run.device.waits, Waits{500});
  EXPECT_EQ(run.result.exitCode, 255);
  EXPECT_EQ(run.device.finishCalls, 1);
}

// Playing the score more than once (--repeat): every pass as the tune from its start, echoed again, with the
// E key, the break key and the endings that end the program.

struct RepeatCase {
  // Like the other cases, with the number of passes added; 0 plays on until a key or the score
  // ends the run, so such a case needs a key that does.
  const char* name;
  std::string score;
  uint32_t passes;
  std::vector<ScriptedKey> keys;
  std::string echo;
  Tones tones;
  Waits waits;  // the closing 50 ms pause of each pass included
  int exitCode = 0;
};

void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.name; }

// Kept apart from the single-pass groups because its parameter carries the number of passes for
// the player's configuration.
class Repeat : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(Repeat, EachPassIsTheWholeTuneFromItsStart) {
  const RepeatCase& c = GetParam();
  auto run = RunScore(c.score, c.keys, PlayerConfig{.passes = c.passes});
  EXPECT_EQ(run.echo, c.echo);
  EXPECT_EQ(run.device.tones, c.tones);
  EXPECT_EQ(run.device.waits, c.waits);
  EXPECT_EQ(run.result.exitCode, c.exitCode);
  EXPECT_FALSE(run.device.sounding);
  EXPECT_EQ(run.device.finishCalls, 1);
}

// Passes follow each other on one clock, with 50 ms between them: c4 d8 takes 500 + 250 + 50 =
// 800, so the passes start at 0, 800 and 1600. %E and a wrong character end only their own pass,
// whereas a key signature without its letter, E and the break key end all of them. An S at 520
// falls into the closing pause: its message is shown, yet the next pass goes back to 2000 and c4
// lasts 500 again. With an empty score, an E at 120 is taken after the third pause, at 150.
INSTANTIATE_TEST_SUITE_P(
    Passes, Repeat,
    ::testing::Values(
        RepeatCase{"OnceIsAsAlways", "c4 d4", 1, {}, "c4 d4", {{0, 261, 500}, {500, 293, 500}}, {500, 500, 50}},
        RepeatCase{"ThreeTimes",
                   "c4 d8\r\n",
                   3,
                   {},
                   "c4 d8\r\nc4 d8\r\nc4 d8\r\n",
                   {{0, 261, 500},
                    {500, 293, 250},
                    {800, 261, 500},
                    {1300, 293, 250},
                    {1600, 261, 500},
                    {2100, 293, 250}},
                   {500, 250, 50, 500, 250, 50, 500, 250, 50}},
        // Tempo, key signature, reference pitch and octave shift start again at every pass.
        RepeatCase{"EveryPassStartsFromTheDefaults",
                   "f4 %D1000 %#f %H220 + f4",
                   2,
                   {},
                   "f4 %D1000 %#f %H220 + f4f4 %D1000 %#f %H220 + f4",
                   {{0, 348, 500}, {500, 372, 250}, {800, 348, 500}, {1300, 372, 250}},
                   {500, 250, 50, 500, 250, 50}},
        RepeatCase{"EndCommandEndsAPass",
                   "c4 %E d4",
                   2,
                   {},
                   "c4 %Ec4 %E",
                   {{0, 261, 500}, {550, 261, 500}},
                   {500, 50, 500, 50}},
        RepeatCase{"WrongCharacterEndsAPass",
                   "c4 x",
                   2,
                   {},
                   "c4 x" + kWrong + "c4 x" + kWrong,
                   {{0, 261, 500}, {550, 261, 500}},
                   {500, 50, 500, 50}},
        RepeatCase{"KeySignatureWithoutLetterEndsThemAll", "c4 %#x", 3, {}, "c4 %#x", {{0, 261, 500}}, {500}},
        RepeatCase{"EndKeyEndsThemAll",
                   "c4 d4",
                   0,
                   {{1200, 'E'}},
                   "c4 d4c4 d",
                   {{0, 261, 500}, {500, 293, 500}, {1050, 261, 500}},
                   {500, 500, 50, 500, 50}},
        RepeatCase{"BreakKeyEndsThemAll",
                   "c4 d4",
                   0,
                   {{1200, kBreakKey}},
                   "c4 d4c4 d",
                   {{0, 261, 500}, {500, 293, 500}, {1050, 261, 500}},
                   {500, 500, 50, 500},
                   255},
        // Nothing to play but the closing pause: the key is taken between the passes.
        RepeatCase{"EndKeyBetweenPassesOfAnEmptyScore", "", 0, {{120, 'E'}}, "", {}, {50, 50, 50}},
        RepeatCase{"SpeedKeyBetweenPassesIsShownAndTheNextPassStartsAfresh",
                   "c4",
                   2,
                   {{520, 'S'}},
                   "c4\r\nTempo = 1900\r\nc4",
                   {{0, 261, 500}, {550, 261, 500}},
                   {500, 50, 500, 50}}));

// A pipe cannot be read twice: the later passes play what the first one read.
TEST(Repeat, ScoreFromAPipeIsPlayedAgainFromWhatWasRead) {
  std::string score;
  for (int i = 0; i < 60; ++i) score += "c16 d16 ";  // several blocks of the reader
  score += "\r\n";
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  // Writes from a second thread so that a pipe too full for the whole score would block only the
  // writer, while the player on the main thread goes on reading.
  std::thread writer([&] {
    ASSERT_EQ(write(ends[1], score.data(), score.size()), static_cast<ssize_t>(score.size()));
    // The player sees the end of the score only when the last writing end is closed; without this
    // it would wait for more input for good.
    close(ends[1]);
  });
  auto run = testing::RunScoreFrom(ends[0], {}, PlayerConfig{.passes = 3});
  // Must come before the end of the test: the thread uses local variables by reference, and
  // destroying a std::thread that was not joined ends the program.
  writer.join();
  close(ends[0]);
  EXPECT_EQ(run.echo, score + score + score);
  // 60 repetitions of two notes in each of 3 passes.
  EXPECT_EQ(run.device.tones.size(), 360u);
  // A sixteenth lasts 2000 / 16 = 125 ms, so the 120 notes of a pass take 15000 ms and the pause
  // 50. The third pass starts at 2 * 15050 = 30100, and its last note 15000 - 125 = 14875 ms
  // later.
  EXPECT_EQ(run.device.tones.back(), (RecordedTone{2 * (15000 + 50) + 14875, 293, 125}));
  EXPECT_EQ(run.result.exitCode, 0);
}

// Listeners follow the tune's time across the passes, closing pauses included, and hear one end.
TEST(Repeat, ListenersHearEveryPassOnOneClockAndOneEnd) {
  // Records when notes begin and why the tune ended. It is handed over by address, so it has to
  // outlive the run.
  struct Heard final : PlayListener {
    void Note(const NoteEvent& note) override { onsets.push_back(note.atMs); }
    void Ended(const EndEvent& end) override { reasons.push_back(end.reason); }
    std::vector<uint64_t> onsets;
    std::vector<EndReason> reasons;
  } heard;
  auto run = RunScore("c4 d4 %E", {}, PlayerConfig{.listeners = {&heard}, .passes = 2});
  // The second pass begins after 2 * 500 ms of notes and the 50 ms pause, at 1050; the clock does
  // not start again at 0.
  EXPECT_EQ(heard.onsets, (std::vector<uint64_t>{0, 500, 1050, 1550}));
  // Both passes stop at %E, but a single end may be reported, and it names the command as the
  // reason.
  EXPECT_EQ(heard.reasons, std::vector<EndReason>{EndReason::EndCommand});
}

// A device on which a tone of 0 ms leaves no trace is not asked to play one; the listeners still hear every note
// at its time, and a keyboard looked at during notes has every tone played, so that keys are taken in each.
TEST(SilentDevice, ZeroLengthTonesAreToldButNotPlayedUnlessKeysAreLookedFor) {
  // Stands in for a device on which a tone without length has no effect. It keeps a plain list of
  // started frequencies and of waits, so a tone that was skipped shows up as a missing entry in
  // both.
  struct TraceFreeDevice final : ToneDevice {
    void StartTone(uint16_t hz) override { started.push_back(hz); }
    void StopTone() override {}
    void WaitMs(uint16_t ms) override { waits.push_back(ms); }
    bool ZeroLengthTonesMatter() const override { return false; }
    std::vector<uint16_t> started;
    std::vector<uint16_t> waits;
  };
  // A keyboard on which no key is ever pressed, so that the interval it reports is the only thing
  // that differs between the two runs. Inside this test the name hides the fixture of the same
  // name above.
  struct Keys final : Keyboard {
    explicit Keys(uint16_t every) : every_(every) {}
    bool KeyWaiting() override { return false; }
    int TakeKey() override { return 0; }
    uint16_t LookEveryMs() const override { return every_; }
    uint16_t every_;
  };
  // Puts notes and rests into one list, which also checks their order relative to each other.
  struct Heard final : PlayListener {
    void Note(const NoteEvent& note) override { notes.push_back({note.atMs, note.letter, note.durationMs}); }
    void Rest(const NoteEvent& rest) override { notes.push_back({rest.atMs, rest.letter, rest.durationMs}); }
    std::vector<std::tuple<uint64_t, uint8_t, uint16_t>> notes;
  };
  // Only e4 has a length: 100 / 4 = 25 ms. The tempo of 0 gives the others no time, so the
  // listeners hear the first four events at 0 and f at 25.
  const std::string score = "%D0 c4 d4 p4 %D100 e4 %D0 f4";
  const std::vector<std::tuple<uint64_t, uint8_t, uint16_t>> told = {{0, 'c', 0},
                                                                     {0, 'd', 0},
                                                                     {0, 'p', 0},
                                                                     {0, 'e', 25},
                                                                     {25, 'f', 0}};
  // With interval 0 only e is started, and the waits are its 25 ms and the closing 50. With
  // interval 10 all four notes are started: c, d and the rest wait 0 ms each, e is waited out as
  // 10, 10 and 5, f waits 0, and the pause of 50 follows undivided.
  const struct {
    uint16_t lookEveryMs;
    std::vector<uint16_t> started;
    std::vector<uint16_t> waits;  // the closing pause included
  } cases[] = {{0, {330}, {25, 50}}, {10, {261, 293, 330, 348}, {0, 0, 0, 10, 10, 5, 0, 50}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lookEveryMs);
    TraceFreeDevice device;
    Keys keys(c.lookEveryMs);
    Heard heard;
    PlayerState s;
    int in = testing::MemoryFile(score);
    int out = testing::MemoryFile("");
    // Calls the player directly with descriptors and a platform made here, because this test needs
    // its own device and keyboard in place of the recording ones.
    PlayerResult result = RunPlayer(s, in, out, Platform{&device, &keys}, PlayerConfig{.listeners = {&heard}});
    EXPECT_EQ(testing::ReadAll(out), score);
    close(in);
    close(out);
    EXPECT_EQ(result.exitCode, 0);
    // Compared with the same list for both intervals: skipping a tone on the device must not
    // change what the listeners are told.
    EXPECT_EQ(heard.notes, told);
    EXPECT_EQ(device.started, c.started);
    EXPECT_EQ(device.waits, c.waits);
  }
}

}  // namespace
}  // namespace spieluhr
