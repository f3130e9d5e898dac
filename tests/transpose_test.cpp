// --transpose: notes moved and spelt in the moved key, against the same tunes written so by hand.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/score_runner.h"

namespace spieluhr::testing {
namespace {

/// The notes and key marks as the listeners hear them, in one line each.
class Heard final : public PlayListener {
 public:
  std::vector<std::string> notes;
  std::vector<std::string> keys;
  std::vector<uint16_t> tones;
  void Note(const NoteEvent& n) override {
    notes.push_back(std::string(1, static_cast<char>(n.letter)) + " written " +
                    std::to_string(static_cast<int>(n.written)) + " sounding " +
                    std::to_string(static_cast<int>(n.sounding)) + " marks " + std::to_string(n.octaveMarks) + " " +
                    std::to_string(n.frequency) + " Hz");
    tones.push_back(n.frequency);
  }
  void KeySignatureMarked(const KeySignatureEvent& k) override {
    keys.push_back(std::string(k.mark == Accidental::Sharp ? "#" : "B") + static_cast<char>(k.letter));
  }
};

Heard Hear(const std::string& score, int16_t semitones) {
  Heard heard;
  PlayerConfig config;
  config.quietEcho = true;
  config.transpose = semitones;
  config.listeners = {&heard};
  RunScore(score, {}, config);
  return heard;
}

struct Case {
  const char* score;
  int16_t semitones;
  const char* byHand;
};

// Every note has its value: blanks between a letter and a suffix are skipped, so "d e" would be des.
const Case kCases[] = {
    {"%#f g4 a4 h4 c'4 d'4 e'4 f'4 g'4", 2, "%#f %#c %#g a4 h4 c'4 d'4 e'4 f'4 g'4 a'4"},
    {"%#f g4 a4 h4 c'4 d'4 e'4 f'4 g'4", -2, "%Bh f4 g4 a4 h4 c'4 d'4 e'4 f'4"},
    {"%#f g4 a4 h4 c'4 d'4 e'4 f'4 g'4", 7, "%#f %#c d'4 e'4 f'4 g'4 a'4 h'4 c''4 d''4"},
    {"%#f g4 a4 h4 c'4 d'4 e'4 f'4 g'4", -7, "c4 d4 e4 f4 g4 a4 h4 c'4"},
    {"c4 d4 e4 f4 g4 a4 h4 c'4", 1, "%Bh %Be %Ba %Bd %Bg d4 e4 f4 g4 a4 h4 c'4 d'4"},
    {"c4 d4 e4 f4 g4 a4 h4 c'4", -1, "%#f %#c %#g %#d %#a h,4 c4 d4 e4 f4 g4 a4 h4"},
    {"c4 d4 e4 f4 g4 a4 h4 c'4", 12, "c'4 d'4 e'4 f'4 g'4 a'4 h'4 c''4"},
    {"c4 d,4 e,,4 fis'4", -12, "c,4 d,,4 e,,,4 fis4"},
    // German h and b: the B a semitone up from b is h, natural under the flat mark; b two down is as.
    {"b4 h4", 1, "%Bh %Be %Ba %Bd %Bg h:4 c'4"},
    {"a4 b4 h4", -2, "%Bh %Be g4 as4 a4"},
    {"%Bh %Be es4 b4 f4", 2, "f4 c'4 g4"},
    // The key commands count once all before a note are read.
    {"%#f %#c d4 p4 e4", 1, "%Bh %Be %Ba e4 p4 f4"},
};

TEST(Transpose, PlaysAndTellsTheTuneAsWrittenInTheMovedKey) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.score) + " by " + std::to_string(c.semitones));
    Heard moved = Hear(c.score, c.semitones);
    Heard written = Hear(c.byHand, 0);
    EXPECT_EQ(moved.notes, written.notes);
    EXPECT_EQ(moved.keys, written.keys);
  }
}

TEST(Transpose, UpAndDownAgainPlaysTheSameTones) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.score) + " by " + std::to_string(c.semitones));
    EXPECT_EQ(Hear(c.byHand, static_cast<int16_t>(-c.semitones)).tones, Hear(c.score, 0).tones);
  }
}

TEST(Transpose, ANoteLeavingTheRangeIsPlayedAnOctaveIn) {
  // c with seven marks is 33408 Hz; an octave up it would wrap in 16 bits.
  EXPECT_EQ(Hear("c'''''''4", 12).tones, Hear("c'''''''4", 0).tones);
  EXPECT_EQ(Hear("d,,,,4", -12).tones, Hear("d,,,,4", 0).tones);
}

}  // namespace
}  // namespace spieluhr::testing
