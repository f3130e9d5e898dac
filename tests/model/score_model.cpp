/*
 * Interprets a score on a virtual clock and records what a run should consume, print and play.
 * Interpreter::Run loads one character into cur_ and then takes an item at a time; the item
 * methods find their next character in cur_ and leave the following one there, with pos_ already
 * past it. After an item at most one key that has come due is handled. An end that throws Finished
 * skips the closing pause. ExpectedEcho then replays the consumed bytes and merges in the recorded
 * removals and messages by offset.
 */
#include "tests/model/score_model.h"

#include <algorithm>
#include <deque>

namespace spieluhr::model {

namespace {

constexpr uint8_t kCR = 13;
constexpr uint8_t kLF = 10;
constexpr uint8_t kCtrlZ = 26;

// The notes as p/q of the reference a, indexed 1..20 as in the table of note names; 21 is the
// player's B sharp (nine fifths above a), which it gives "h" under a sharp mark.
struct Ratio {
  int64_t p;
  int64_t q;
};
// The letters c d e f g a h take three entries each, flat, natural, sharp, from index 3 * letter +
// 1. For a, letter 5, these are 16, 17 and 18, with 1/1 in the middle. Entry 0 stands for a rest.
constexpr Ratio kRatios[22] = {
    {0, 1},       {32768, 59049}, {16, 27},         {81, 128},  {4096, 6561}, {2, 3},         {729, 1024}, {512, 729},
    {3, 4},       {6561, 8192},   {131072, 177147}, {64, 81},   {27, 32},     {16384, 19683}, {8, 9},      {243, 256},
    {2048, 2187}, {1, 1},         {2187, 2048},     {256, 243}, {9, 8},       {19683, 16384},
};

// reference × p ÷ q rounded to the nearest integer, halves away from zero, in exact integers.
uint16_t TableEntry(int64_t reference, Ratio r) {
  int64_t n = reference * r.p;
  // Adding q to twice the magnitude before dividing by 2q rounds halves up: 406 * 3/4 gives (2436
  // + 4) / 8 = 305 for 304.5.
  int64_t magnitude = ((n < 0 ? -n : n) * 2 + r.q) / (2 * r.q);
  // Keeps the low 16 bits, so -36864 becomes 28672.
  return static_cast<uint16_t>(n < 0 ? -magnitude : magnitude);
}

uint8_t Lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }

struct Finished {};

class Interpreter {
 public:
  Interpreter(std::string_view score, std::vector<ModelKey> keys, bool record, ModelRun& run)
      : in_(score), record_(record), run_(run) {
    // Stable, so keys with the same time keep the order in which they were given.
    std::stable_sort(keys.begin(), keys.end(), [](const ModelKey& a, const ModelKey& b) { return a.atMs < b.atMs; });
    keys_.assign(keys.begin(), keys.end());
    // Without a Ctrl-Z find gives npos, the largest value, and the minimum is then the size.
    end_ = std::min(in_.size(), in_.find(static_cast<char>(kCtrlZ)));
  }

  void Run() {
    BuildTable(440);
    try {
      cur_ = Next();
      for (;;) {
        ++run_.loopPasses;
        if (Item()) break;
        // Keys are looked at only between items, and not after the item that ends the tune. A key
        // at 100 ms during a note that lasts until 500 takes effect at 500, and a second one waits
        // for the next pass.
        if (!keys_.empty() && keys_.front().atMs <= now_ && TakeKey()) break;
      }
      Wait(50);
    } catch (const Finished&) {
    }
    // Includes the character read ahead into cur_, even if it was never acted on.
    run_.consumed = pos_;
    run_.endMs = now_;
  }

 private:
  uint8_t Byte(std::size_t i) const { return static_cast<uint8_t>(in_[i]); }
  bool AtEnd() const { return pos_ >= end_; }
  // Only CR ends a text line; a bare LF is part of the text.
  bool AtLineEnd() const { return AtEnd() || Byte(pos_) == kCR; }

  // Blanks and line ends are skipped, so "c is" reads as "cis". A returned blank therefore means
  // the end of the score and nothing else.
  uint8_t Next() {
    while (!AtEnd()) {
      if (Byte(pos_) == kCR) {
        ++pos_;
        if (pos_ < end_ && Byte(pos_) == kLF) ++pos_;
        continue;
      }
      uint8_t c = Byte(pos_++);
      if (c != ' ') return c;
    }
    return ' ';
  }

  void Message(std::string text) { run_.messages.push_back({pos_, std::move(text)}); }

  void Stop(ModelEnd how, int exitCode) {
    run_.end = how;
    run_.exitCode = exitCode;
  }

  // The length is unsigned: a duration of -1 arrives here as 65535 ms.
  void Wait(uint16_t ms) {
    if (record_) run_.waits.push_back(ms);
    now_ += ms;
  }

  void BuildTable(int16_t reference) {
    for (int i = 1; i <= 21; ++i) table_[i] = TableEntry(reference, kRatios[i]);
  }

  // Gives 0 without digits and wraps at 16 bits, so "65535" is -1. As Next skips blanks, "1 6" is
  // 16.
  int16_t Number() {
    uint16_t value = 0;
    while (cur_ >= '0' && cur_ <= '9') {
      value = static_cast<uint16_t>(value * 10 + (cur_ - '0'));
      cur_ = Next();
    }
    return static_cast<int16_t>(value);
  }

  // True when the tune ends with this item.
  bool Item() {
    switch (cur_) {
      case ' ':
        Stop(ModelEnd::EndOfInput, 0);
        return true;
      case '%':
      case '&':
        return Command();
      case '+':
        octave_ = static_cast<int16_t>(octave_ + 1);
        cur_ = Next();
        return false;
      case '-':
        octave_ = static_cast<int16_t>(octave_ - 1);
        cur_ = Next();
        return false;
      default:
        return Note();
    }
  }

  bool Command() {
    cur_ = Next();
    switch (Lower(cur_)) {
      case 'e':
        Stop(ModelEnd::EndCommand, 0);
        return true;
      case 'h':
        cur_ = Next();
        BuildTable(Number());
        return false;
      case 'd':
        cur_ = Next();
        tempo_ = Number();
        return false;
      case 'b':
        KeyMark(2);
        return false;
      case '#':
        KeyMark(1);
        return false;
      default:
        TextLine();
        return false;
    }
  }

  // The later of two marks for one letter wins. Anything but a note letter, "b" included, ends the
  // tune at once.
  void KeyMark(uint8_t mark) {
    cur_ = Next();
    static constexpr std::string_view kLetters = "cdefgah";
    std::size_t letter = kLetters.find(static_cast<char>(Lower(cur_)));
    if (letter == std::string_view::npos) {
      Stop(ModelEnd::KeyAbort, 0);
      throw Finished{};
    }
    marks_[letter] = mark;
    cur_ = Next();
  }

  void TextLine() {
    // Counts the "^" still waiting for a blank to remove. The first character of the text is
    // already in cur_, so a "^" there is not counted.
    int16_t depth = 0;
    while (!AtLineEnd()) {
      uint8_t c = Byte(pos_);
      if (c == '^') {
        depth = static_cast<int16_t>(depth + 1);
      } else if ((c == ' ' || c == '_') && depth > 0) {
        depth = static_cast<int16_t>(depth - 1);
        // The byte still counts as consumed; only the echo leaves it out.
        run_.removed.push_back(pos_);
      }
      ++pos_;
    }
    cur_ = Next();
  }

  // Step 1 of a note: the pitch-table index, 0 for a rest, -1 for a wrong character.
  int SpelledName() {
    uint8_t letter = Lower(cur_);
    static constexpr std::string_view kLetters = "cdefgah";
    std::size_t l = kLetters.find(static_cast<char>(letter));
    if (letter == 'b') {
      // "b" is always h flat, entry 19, whatever the marks say.
      cur_ = Next();
      return 19;
    }
    if (letter == 'p') {
      cur_ = Next();
      return 0;
    }
    if (l == std::string_view::npos) return -1;
    // For g, letter 4, this is 13; the natural follows at 14 and the sharp at 15.
    int flat = static_cast<int>(l) * 3 + 1;
    cur_ = Next();
    uint8_t suffix = Lower(cur_);
    bool sharpFlatLetter = letter != 'e' && letter != 'a' && letter != 'h';
    if (letter != 'h' && suffix == 'i') {
      cur_ = Next();
      if (Lower(cur_) == 's') cur_ = Next();
      return flat + 2;
    }
    // Since blanks are skipped, "c e" is read as c flat and not as two notes.
    if (sharpFlatLetter && suffix == 'e') {
      cur_ = Next();
      if (Lower(cur_) == 's') cur_ = Next();
      return flat;
    }
    if ((letter == 'e' || letter == 'a') && suffix == 's') {
      cur_ = Next();
      if (letter == 'a' && Lower(cur_) == 's') cur_ = Next();
      return flat;
    }
    if (cur_ == ':') {
      cur_ = Next();
      return flat + 1;
    }
    // Marks count only for a name without an accidental or colon of its own.
    switch (marks_[l]) {
      case 1:
        return letter == 'h' ? 21 : flat + 2;
      case 2:
        return flat;
      default:
        return flat + 1;
    }
  }

  bool Note() {
    int index = SpelledName();
    if (index < 0) {
      Message("Falsches Zeichen");
      Stop(ModelEnd::WrongChar, 0);
      return true;
    }
    uint32_t hz = index == 0 ? 0 : table_[index];
    while (cur_ == '\'') {
      // Bits above 16 are lost: eight marks on 261 give 66816, which leaves 1280.
      hz = (hz << 1) & 0xFFFF;
      cur_ = Next();
    }
    while (cur_ == ',') {
      hz >>= 1;
      cur_ = Next();
    }
    // From 16 octaves on no bit is left. The separate case also keeps the shift count below the
    // width of the type, beyond which a shift is undefined.
    if (octave_ > 0) hz = octave_ >= 16 ? 0 : (hz << octave_) & 0xFFFF;
    if (octave_ < 0) hz = octave_ <= -16 ? 0 : hz >> -octave_;
    // Tested before the length is read, so the note neither sounds nor waits.
    if (hz == 1) {
      Stop(ModelEnd::StopValue, 0);
      return true;
    }
    int16_t value = Number();
    if (value <= 0) value = 1;
    auto duration = static_cast<int16_t>(tempo_ / value);
    if (cur_ == '.') {
      // Half is rounded towards zero: 125 becomes 125 + 62 = 187.
      duration = static_cast<int16_t>(duration + duration / 2);
      cur_ = Next();
    }
    auto ms = static_cast<uint16_t>(duration);
    if (hz != 0 && record_) run_.tones.push_back({now_, static_cast<uint16_t>(hz), ms});
    Wait(ms);
    return false;
  }

  bool TakeKey() {
    int code = keys_.front().code;
    keys_.pop_front();
    // Compared before the code is cut to a byte, which would turn -1 into 255.
    if (code == kModelBreakKey) {
      Stop(ModelEnd::BreakKey, 255);
      throw Finished{};
    }
    switch (Lower(static_cast<uint8_t>(code))) {
      case 'e':
        Stop(ModelEnd::EndKey, 0);
        return true;
      case 's':
        tempo_ = static_cast<int16_t>(tempo_ - 100);
        Message("Tempo = " + std::to_string(tempo_));
        return false;
      case 'l':
        tempo_ = static_cast<int16_t>(tempo_ + 100);
        Message("Tempo = " + std::to_string(tempo_));
        return false;
      default:
        return false;
    }
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool record_;
  ModelRun& run_;
  std::deque<ModelKey> keys_;
  uint8_t cur_ = ' ';
  int16_t tempo_ = 2000;
  int16_t octave_ = 0;
  uint16_t table_[22] = {};
  uint8_t marks_[7] = {};  // by letter c d e f g a h: 0 none, 1 sharp, 2 flat
  uint64_t now_ = 0;
};

}  // namespace

ModelRun RunScoreModel(std::string_view score, std::vector<ModelKey> keys, bool recordTimeline) {
  ModelRun run;
  Interpreter(score, std::move(keys), recordTimeline, run).Run();
  return run;
}

std::string ExpectedEcho(std::string_view score, const ModelRun& run) {
  std::string echo;
  echo.reserve(run.consumed + run.consumed / 8 + 64);
  auto removed = run.removed.begin();
  auto message = run.messages.begin();
  // Needs the messages in order of offset, which holds because pos_ never goes back.
  auto writeMessagesAt = [&](std::size_t offset) {
    for (; message != run.messages.end() && message->offset == offset; ++message)
      echo += "\r\n" + message->text + "\r\n";
  };
  for (std::size_t i = 0; i < run.consumed; ++i) {
    writeMessagesAt(i);
    if (removed != run.removed.end() && *removed == i) {
      ++removed;
      continue;
    }
    if (static_cast<uint8_t>(score[i]) == kCR) {
      echo += "\r\n";
      // The pair was consumed together, so no message can fall between its two bytes.
      if (i + 1 < run.consumed && static_cast<uint8_t>(score[i + 1]) == kLF) ++i;
      continue;
    }
    echo += score[i];
  }
  // The loop stops short of this offset, where a message about the last consumed character
  // belongs.
  writeMessagesAt(run.consumed);
  return echo;
}

}  // namespace spieluhr::model
