// What the player tells its listeners: each note as written and as it sounds, where it stands,
// the commands, the keys, and why the tune ended.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "score_runner.h"

namespace spieluhr {
namespace {

using testing::RunScore;

// Runs short scores through the player with a recording listener and compares what it was told,
// line by line, with the expected text. EventText turns the events into strings, using the Name
// overloads and At for their parts, and keeps them in the order they arrive. The parameterized
// Events test plays a score with scripted key presses and checks the whole list, so a missing,
// extra or reordered event fails it. A separate test feeds the player a descriptor that cannot be
// read.
const char* Name(Accidental a) {
  switch (a) {
    case Accidental::Sharp:
      return "sharp";
    case Accidental::Flat:
      return "flat";
    case Accidental::Natural:
      return "natural";
    case Accidental::None:
      // None leaves the switch for the dash below, so a plain note reads "-/-" and an f sharpened
      // only by the key signature reads "-/sharp".
      break;
  }
  return "-";
}

// Without a default label the compiler can warn when a new reason has no text here; the question
// mark is left for values outside the enumeration.
const char* Name(EndReason r) {
  switch (r) {
    case EndReason::ScoreEnd:
      return "score end";
    case EndReason::EndCommand:
      return "end command";
    case EndReason::EndKey:
      return "end key";
    case EndReason::BreakKey:
      return "break key";
    case EndReason::StopNote:
      return "stop note";
    case EndReason::WrongCharacter:
      return "wrong character";
    case EndReason::KeySignatureAbort:
      return "key signature abort";
    case EndReason::ReadError:
      return "read error";
    case EndReason::Signal:
      return "signal";
  }
  return "?";
}

std::string At(uint64_t ms, ScorePosition p) {
  return " at " + std::to_string(ms) + " ms, " + std::to_string(p.line) + ":" + std::to_string(p.column);
}

// Each event as one line of text, so that a case reads like what the player told.
class EventText final : public PlayListener {
 public:
  // Notes and rests carry the same event type and share Item; only the leading word differs.
  void Note(const NoteEvent& n) override { Item("note", n); }
  void Rest(const NoteEvent& n) override { Item("rest", n); }
  void TempoChanged(const TempoEvent& e) override {
    lines.push_back(std::string(e.fromKey ? "key tempo " : "tempo ") + std::to_string(e.tempo) +
                    At(e.atMs, e.position));
  }
  void ReferencePitchChanged(const ReferencePitchEvent& e) override {
    // The cast drops any fraction of the pitch, so a case can tell whole hertz apart and no less.
    lines.push_back("pitch " + std::to_string(static_cast<int>(e.referencePitch)) + At(e.atMs, e.position));
  }
  void KeySignatureMarked(const KeySignatureEvent& e) override {
    lines.push_back(std::string("mark ") + static_cast<char>(e.letter) + " " + Name(e.mark) + At(e.atMs, e.position));
  }
  void OctaveShifted(const OctaveShiftEvent& e) override {
    lines.push_back("shift " + std::to_string(e.octaveShift) + At(e.atMs, e.position));
  }
  void TextLine(const TextLineEvent& e) override {
    // Copies the text into the line, so nothing recorded here depends on the event after the call
    // returns.
    lines.push_back("text '" + std::string(e.text) + "'" + At(e.atMs, e.position));
  }
  void Ended(const EndEvent& e) override {
    // A space means that no character belongs to the ending, so "score end" stands without quotes,
    // while a wrong x gives "wrong character 'x'".
    std::string c = e.character == ' ' ? "" : std::string(" '") + static_cast<char>(e.character) + "'";
    lines.push_back(std::string("end ") + Name(e.reason) + c + At(e.atMs, e.position) +
                    (e.errorNumber != 0 ? " error " + std::to_string(e.errorNumber) : ""));
  }

  std::vector<std::string> lines;

 private:
  void Item(const char* kind, const NoteEvent& n) {
    // The accidental as written comes before the one that sounds, and a dot follows the note value
    // of a dotted note, as in "value 4.".
    lines.push_back(std::string(kind) + " " + static_cast<char>(n.letter) + " " + Name(n.written) + "/" +
                    Name(n.sounding) + " marks " + std::to_string(n.octaveMarks) + " shift " +
                    std::to_string(n.octaveShift) + " value " + std::to_string(n.noteValue) + (n.dotted ? "." : "") +
                    " " + std::to_string(n.durationMs) + " ms " + std::to_string(n.frequency) + " Hz" +
                    At(n.atMs, n.position));
  }
};

struct EventCase {
  const char* name;
  std::string score;
  std::vector<ScriptedKey> keys;
  // The complete expected list, endings included, in the exact wording EventText produces; a
  // change to that wording means changing these strings too.
  std::vector<std::string> told;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EventCase; without it a failure would print the parameter as raw bytes.
void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class Events : public ::testing::TestWithParam<EventCase> {};

TEST_P(Events, AreToldInOrderWithTimeAndPlace) {
  const EventCase& c = GetParam();
  EventText text;
  // The player gets only a pointer to the listener, so text has to outlive the run.
  auto run = RunScore(c.score, c.keys, PlayerConfig{.listeners = {&text}});
  EXPECT_EQ(text.lines, c.told);
}

// Times follow from the tempo divided by the note value: at 2000 a quarter lasts 500 ms, dotted
// 500 + 250 = 750 ms. A note without a number has value 1, even after a4. Keys take effect between
// notes: 's' pressed at 100 ms is told at 500 ms, when c ends, and the next quarter lasts 1900 / 4
// = 475 ms. The 'e' pressed at 600 ms therefore ends the tune at 500 + 475 = 975 ms.
INSTANTIATE_TEST_SUITE_P(
    Player, Events,
    ::testing::Values(
        EventCase{"NoteAsWrittenAndSounding",
                  "cis'4. p8\r\n e,,2",
                  {},
                  {"note c sharp/sharp marks 1 shift 0 value 4. 750 ms 556 Hz at 0 ms, 1:1",
                   "rest p -/- marks 0 shift 0 value 8 250 ms 0 Hz at 750 ms, 1:8",
                   "note e -/- marks -2 shift 0 value 2 1000 ms 82 Hz at 1000 ms, 2:2",
                   "end score end at 2000 ms, 2:5"}},
        EventCase{"KeySignatureSoundsUnderWrittenNone",
                  "%#f f4 f:4 %Bh h4 b4",
                  {},
                  {"mark f sharp at 0 ms, 1:3", "note f -/sharp marks 0 shift 0 value 4 500 ms 371 Hz at 0 ms, 1:5",
                   "note f natural/- marks 0 shift 0 value 4 500 ms 348 Hz at 500 ms, 1:8",
                   "mark h flat at 1000 ms, 1:14",
                   "note h -/flat marks 0 shift 0 value 4 500 ms 464 Hz at 1000 ms, 1:16",
                   "note b -/flat marks 0 shift 0 value 4 500 ms 464 Hz at 1500 ms, 1:19",
                   "end score end at 2000 ms, 1:20"}},
        EventCase{"CommandsAndShifts",
                  "%D1000 %H432 + a4 - % Titel^ eins\r\nc",
                  {},
                  {"tempo 1000 at 0 ms, 1:2", "pitch 432 at 0 ms, 1:9", "shift 1 at 0 ms, 1:14",
                   "note a -/- marks 0 shift 1 value 4 250 ms 864 Hz at 0 ms, 1:16", "shift 0 at 250 ms, 1:19",
                   "text 'Titel^eins' at 250 ms, 1:23",
                   "note c -/- marks 0 shift 0 value 1 1000 ms 256 Hz at 250 ms, 2:1",
                   "end score end at 1250 ms, 2:1"}},
        EventCase{"EndCommand",
                  "c4 %E d",
                  {},
                  {"note c -/- marks 0 shift 0 value 4 500 ms 261 Hz at 0 ms, 1:1",
                   "end end command 'E' at 500 ms, 1:4"}},
        EventCase{"WrongCharacterWhereItStands",
                  "c4\r\n  x",
                  {},
                  {"note c -/- marks 0 shift 0 value 4 500 ms 261 Hz at 0 ms, 1:1",
                   "end wrong character 'x' at 500 ms, 2:3"}},
        EventCase{"StopNoteIsNoWrongCharacter", "c,,,,,,,, d", {}, {"end stop note 'd' at 0 ms, 1:1"}},
        EventCase{"KeySignatureAbort",
                  "c4 %#x",
                  {},
                  {"note c -/- marks 0 shift 0 value 4 500 ms 261 Hz at 0 ms, 1:1",
                   "end key signature abort 'x' at 500 ms, 1:4"}},
        EventCase{"KeysChangeTempoAndEnd",
                  "c4 d4 e4 f4",
                  {{100, 's'}, {600, 'e'}},
                  {"note c -/- marks 0 shift 0 value 4 500 ms 261 Hz at 0 ms, 1:1", "key tempo 1900 at 500 ms, 1:4",
                   "note d -/- marks 0 shift 0 value 4 475 ms 293 Hz at 500 ms, 1:4",
                   "end end key 'e' at 975 ms, 1:4"}},
        EventCase{"BreakKey",
                  "c4 d4",
                  {{100, kBreakKey}},
                  {"note c -/- marks 0 shift 0 value 4 500 ms 261 Hz at 0 ms, 1:1",
                   "end break key 'd' at 500 ms, 1:1"}}));

TEST(Events, AFailedReadIsTheLastEventWithItsErrorNumber) {
  // A directory opens for reading, but read() on it fails with EISDIR, which is 21 on Linux; that
  // gives a dependable read error without any special file.
  int folder = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  EventText text;
  auto run = testing::RunScoreFrom(folder, {}, PlayerConfig{.listeners = {&text}});
  // The descriptor must stay open until the run is over, since the score is read from it.
  close(folder);
  EXPECT_EQ(text.lines, std::vector<std::string>{"end read error at 0 ms, 1:1 error 21"});
  // The error number is also the exit code of the run.
  EXPECT_EQ(run.result.exitCode, 21);
}

}  // namespace
}  // namespace spieluhr
