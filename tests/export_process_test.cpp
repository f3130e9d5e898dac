#include <dirent.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/external_tool.h"
#include "tests/run_program.h"

namespace spieluhr {
namespace {

using testing::RunSpieluhr;
using testing::RunTool;

std::vector<std::string> Examples() {
  std::vector<std::string> names;
  DIR* dir = opendir(SPIELUHR_EXAMPLES_DIR);
  while (dirent* entry = dir == nullptr ? nullptr : readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) names.push_back(name);
  }
  if (dir != nullptr) closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// A score with every command: reference pitch and tempo changes, both key marks, a natural, text lines,
// octave marks and shifts, rests, dots and triplets.
const char kEveryCommand[] =
    "% Alles auf einmal\r\n%H415 %D1600 %#f %Bh\r\n+ c4. - d8 p4 f:4 f4 h4 b4 cis'8 des,8\r\n"
    "%D2000 - - e16 + + a'2 % - Mitte\r\n%H440 g12 g12 g12 & D 1000 c'1 %E\r\n";

class Export : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::MakeTempDir();
    testing::WriteFile(dir_ + "/every_command.txt", kEveryCommand);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  // Every example, and the score with every command.
  std::vector<std::string> Scores() const {
    std::vector<std::string> scores;
    for (const std::string& name : Examples()) scores.push_back(SPIELUHR_EXAMPLES_DIR "/" + name);
    scores.push_back(dir_ + "/every_command.txt");
    return scores;
  }
  std::string dir_;
};

struct HeardNote {
  long onMs;
  int key;
};

std::vector<HeardNote> MidiNotes(const std::string& path) {
  testing::ToolRun run = RunTool("/usr/bin/python3 " SPIELUHR_TESTS_DIR "/midi_notes.py " + path);
  std::vector<HeardNote> notes;
  std::istringstream lines(run.output);
  long on = 0, off = 0;
  int key = 0, bend = 0;
  while (lines >> on >> off >> key >> bend) notes.push_back(HeardNote{on, key});
  return notes;
}

TEST_F(Export, EveryExampleAsAPictureDrawsInLibrsvg) {
  ASSERT_FALSE(Examples().empty());
  for (const std::string& score : Scores()) {
    SCOPED_TRACE(score);
    ASSERT_EQ(RunSpieluhr({"-q", "-o", dir_ + "/t.svg", score}).exitCode, 0);
    testing::ToolRun run = RunTool("rsvg-convert -o " + dir_ + "/t.png " + dir_ + "/t.svg");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "");
  }
}

// abc2midi plays 480 ticks to a quarter at whole quarters per minute: each time between onsets is ours
// within the tempo's rounding (told in a warning) and a tick or two.
TEST_F(Export, EveryExampleAsAbcPlaysInAbc2midiAsOurMidiFile) {
  for (const std::string& score : Scores()) {
    SCOPED_TRACE(score);
    ASSERT_EQ(RunSpieluhr({"-q", "-o", dir_ + "/ours.mid", score}).exitCode, 0);
    ASSERT_EQ(RunSpieluhr({"-q", "-o", dir_ + "/t.abc", score}).exitCode, 0);
    testing::ToolRun run = RunTool("cd " + dir_ + " && abc2midi t.abc -o abc.mid");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output.find("Error"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Warning"), std::string::npos) << run.output;
    std::vector<HeardNote> ours = MidiNotes(dir_ + "/ours.mid");
    std::vector<HeardNote> theirs = MidiNotes(dir_ + "/abc.mid");
    ASSERT_FALSE(ours.empty());
    ASSERT_EQ(theirs.size(), ours.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(theirs[i].key, ours[i].key);
      if (i == 0) continue;
      long step = ours[i].onMs - ours[i - 1].onMs;
      EXPECT_NEAR(theirs[i].onMs - theirs[i - 1].onMs, step, 3 + step * 0.012);
    }
  }
}

// Each pass starts from the start values: the key marks, tempo, pitch and shift made late in the first pass
// must not reach the first notes of the second. The pause between passes is no part of the tune: the onsets
// are compared within each pass.
TEST_F(Export, ARepeatedScoreAsAbcPlaysEachPassFromTheStart) {
  testing::WriteFile(dir_ + "/late.txt", "f4 h4 c4\r\n%#f %Bh %D1000 %H415 + f4 h4 c4\r\n");
  ASSERT_EQ(RunSpieluhr({"-q", "--repeat=2", "-o", dir_ + "/ours.mid", dir_ + "/late.txt"}).exitCode, 0);
  ASSERT_EQ(RunSpieluhr({"-q", "--repeat=2", "-o", dir_ + "/t.abc", dir_ + "/late.txt"}).exitCode, 0);
  testing::ToolRun run = RunTool("cd " + dir_ + " && abc2midi t.abc -o abc.mid");
  EXPECT_EQ(run.exitCode, 0);
  std::vector<HeardNote> ours = MidiNotes(dir_ + "/ours.mid");
  std::vector<HeardNote> theirs = MidiNotes(dir_ + "/abc.mid");
  ASSERT_EQ(ours.size(), 12u);
  ASSERT_EQ(theirs.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(i);
    std::size_t passStart = i < 6 ? 0 : 6;
    EXPECT_EQ(theirs[i].key, ours[i].key);
    EXPECT_NEAR(theirs[i].onMs - theirs[passStart].onMs, ours[i].onMs - ours[passStart].onMs, 10);
  }
  EXPECT_EQ(ours[6].key, ours[0].key);  // f again, not f sharp
  EXPECT_EQ(ours[7].key, ours[1].key);  // h again, not b
}

// NAME:d=D,o=O,b=B: then notes [duration](p|note[#][octave])[.] between commas, as the Nokia grammar has them.
bool IsRingtone(const std::string& tone) {
  auto isDuration = [](const std::string& d) {
    return d == "1" || d == "2" || d == "4" || d == "8" || d == "16" || d == "32";
  };
  std::size_t first = tone.find(':');
  std::size_t second = tone.find(':', first + 1);
  if (first == 0 || first > 10 || second == std::string::npos || tone.back() != '\n') return false;
  std::string defaults = tone.substr(first + 1, second - first - 1);
  std::size_t o = defaults.find(",o=");
  std::size_t b = defaults.find(",b=");
  if (defaults.rfind("d=", 0) != 0 || o == std::string::npos || b != o + 4 || !isDuration(defaults.substr(2, o - 2)) ||
      defaults[o + 3] < '4' || defaults[o + 3] > '7' ||
      defaults.find_first_not_of("0123456789", b + 3) != std::string::npos)
    return false;
  std::string notes = tone.substr(second + 1, tone.size() - second - 2) + ",";
  for (std::size_t at = 0, comma; (comma = notes.find(',', at)) != std::string::npos; at = comma + 1) {
    std::string note = notes.substr(at, comma - at);
    std::size_t letter = note.find_first_not_of("0123456789");
    if (letter == std::string::npos || (letter > 0 && !isDuration(note.substr(0, letter)))) return false;
    std::string rest = note.substr(letter);
    if (!rest.empty() && rest.back() == '.') rest.pop_back();
    if (rest == "p") continue;
    if (rest.empty() || std::string("cdefgab").find(rest[0]) == std::string::npos) return false;
    rest.erase(0, 1);
    if (!rest.empty() && rest[0] == '#' && std::string("cdfga").find(note[letter]) != std::string::npos)
      rest.erase(0, 1);
    if (!rest.empty() && (rest.size() > 1 || rest[0] < '4' || rest[0] > '7')) return false;
  }
  return true;
}

TEST_F(Export, EveryExampleAsRingtoneFollowsTheGrammar) {
  for (const std::string& score : Scores()) {
    SCOPED_TRACE(score);
    ASSERT_EQ(RunSpieluhr({"-q", "-o", dir_ + "/t.rtttl", score}).exitCode, 0);
    std::string tone = testing::ReadFile(dir_ + "/t.rtttl");
    EXPECT_TRUE(IsRingtone(tone)) << tone;
  }
  EXPECT_FALSE(IsRingtone("x:d=4,o=5,b=120:c,e#,8p\n"));
  EXPECT_FALSE(IsRingtone("x:d=4,o=5,b=120:c,3e\n"));
  EXPECT_FALSE(IsRingtone("x:d=4,o=5,b=120:c9\n"));
}

// A wrong character ends an export as it ends playing; the file holds the tune up to there and nothing
// else is left in the folder.
TEST_F(Export, AWrongCharacterEndsTheExportAsItEndsPlaying) {
  const std::string score = "c4 d4\r\ne4 x f4\r\n";
  testing::ProgramRun played = RunSpieluhr({"-d", "none"}, score);
  for (const char* file : {"t.svg", "t.abc", "t.rtttl"}) {
    SCOPED_TRACE(file);
    testing::ProgramRun exported = RunSpieluhr({"-o", dir_ + "/" + file}, score);
    EXPECT_EQ(exported.exitCode, played.exitCode);
    EXPECT_EQ(exported.out, played.out);
    std::string written = testing::ReadFile(dir_ + "/" + file);
    EXPECT_FALSE(written.empty());
    EXPECT_EQ(written.back(), '\n');
  }
  EXPECT_EQ(testing::ReadFile(dir_ + "/t.rtttl"), "t:d=4,o=4,b=120:c,d,e\n");
  EXPECT_NE(testing::ReadFile(dir_ + "/t.abc").find("C2 D2 |\nE2 |]\n"), std::string::npos);
  testing::ToolRun listing = RunTool("ls -A " + dir_);
  EXPECT_EQ(listing.output, "every_command.txt\nt.abc\nt.rtttl\nt.svg\n");
}

TEST_F(Export, MeterAndNameReachTheFile) {
  ASSERT_EQ(RunSpieluhr({"-q", "--meter=3/4", "-o", dir_ + "/t.abc"}, "c2 d2 e2\r\n").exitCode, 0);
  EXPECT_NE(testing::ReadFile(dir_ + "/t.abc").find("M:3/4\n"), std::string::npos);
  EXPECT_NE(testing::ReadFile(dir_ + "/t.abc").find("C4 D2- | D2 E4 |]"), std::string::npos);
  testing::ProgramRun run = RunSpieluhr({"-q", "--name=Lied", "-o", dir_ + "/t.rtttl"}, "c4 p4 c3\r\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(testing::ReadFile(dir_ + "/t.rtttl"), "Lied:d=4,o=4,b=120:c,p,c.\n");
  EXPECT_EQ(run.err, "spieluhr: a note written as the nearest RTTTL duration (line 1, column 7)\n");
}

}  // namespace
}  // namespace spieluhr
