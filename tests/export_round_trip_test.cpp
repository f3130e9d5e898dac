#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "export/abc_export.h"
#include "export/note_names.h"
#include "export/rtttl_export.h"
#include "import/abc_import.h"
#include "import/rtttl_import.h"
#include "music/midi.h"
#include "player/player.h"
#include "synth/synth_device.h"

namespace spieluhr {
namespace {

// The notes that sound, as the player tells them.
struct PlayedNote {
  uint64_t atMs;
  uint16_t lengthMs;
  int spelledKey;
  int soundingKey;
};

class SoundingNotes final : public PlayListener {
 public:
  void Note(const NoteEvent& n) override {
    if (n.frequency > kHighestInaudibleHz && n.durationMs > 0)
      notes.push_back(PlayedNote{n.atMs, n.durationMs, SpelledKey(n), MidiPitchOfTone(n.frequency).key});
  }
  std::vector<PlayedNote> notes;
};

// Plays the example into `exporter` and returns what sounded, and the file with its warnings.
std::vector<PlayedNote> Play(const std::string& example, Exporter& exporter, std::string& file,
                             std::vector<std::string>& warnings) {
  SoundingNotes sounding;
  int fd = open((std::string(SPIELUHR_EXAMPLES_DIR) + "/" + example).c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  PlayerState s;
  InstantDevice device;
  NoKeyboard keys;
  RunPlayer(s, fd, STDOUT_FILENO, Platform{&device, &keys},
            PlayerConfig{.quietEcho = true, .listeners = {&exporter, &sounding}});
  close(fd);
  file = exporter.Finish(warnings);
  return sounding.notes;
}

// Onset and length in ms of each imported note, through the tune's tempo map.
struct HeardNote {
  double onMs;
  double lengthMs;
  int key;
};

std::vector<HeardNote> Heard(const ImportedTune& tune) {
  auto msAt = [&](uint64_t tick) {
    double ms = 0;
    uint64_t from = 0;
    uint32_t microseconds = 500000;
    for (const TempoChange& change : tune.tempos) {
      if (change.tick > tick) break;
      ms += double(change.tick - from) * microseconds / tune.ticksPerQuarter / 1000;
      from = change.tick;
      microseconds = change.microsecondsPerQuarter;
    }
    return ms + double(tick - from) * microseconds / tune.ticksPerQuarter / 1000;
  };
  std::vector<HeardNote> heard;
  for (const ImportedNote& note : tune.notes) {
    double on = msAt(note.startTick);
    heard.push_back(HeardNote{on, msAt(note.startTick + note.lengthTick) - on, note.key});
  }
  return heard;
}

const char* const kExamples[] = {"bruder_jakob.txt", "entchen.txt",      "freude.txt",    "fuer_elise.txt",
                                 "greensleeves.txt", "haenschen.txt",    "kuckuck.txt",   "menuett.txt",
                                 "nachtmusik.txt",   "stille_nacht.txt", "wiegenlied.txt"};

enum class Times { Exact, OfARoundedTempo, Rounded };

// Where the format says what was played without a warning, it gives back every tone and wait: a length
// within the millisecond the player rounds down, each onset within those of the waits before it.
void ExpectSame(const std::vector<PlayedNote>& played, const std::vector<HeardNote>& heard, Times times,
                int (*expectedKey)(const PlayedNote&)) {
  ASSERT_EQ(heard.size(), played.size());
  for (std::size_t i = 0; i < played.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(heard[i].key, expectedKey(played[i]));
    if (times == Times::Rounded) continue;
    bool exact = times == Times::Exact;
    double lengthSlack = exact ? 1.0 : 1.0 + played[i].lengthMs * 0.012;
    double onsetSlack = exact ? double(i) + 1 : 3.0 + double(played[i].atMs) * 0.012;
    EXPECT_NEAR(heard[i].lengthMs, played[i].lengthMs, lengthSlack);
    EXPECT_NEAR(heard[i].onMs, double(played[i].atMs), onsetSlack);
  }
}

TEST(ExportRoundTrip, AbcReadBackGivesTheTonesAndWaits) {
  int exactTunes = 0;
  for (const char* example : kExamples) {
    SCOPED_TRACE(example);
    AbcExporter exporter(ExportOptions{example, "t.abc", "", ""});
    std::string abc;
    std::vector<std::string> warnings;
    std::vector<PlayedNote> played = Play(example, exporter, abc, warnings);
    ImportedTune tune = ImportAbc(abc, AbcImportOptions{});
    EXPECT_TRUE(tune.warnings.empty()) << tune.warnings.front().text;
    // ABC names the notes as the score spells them.
    // Its only rounding, of the tempo, stretches the times a little.
    ExpectSame(played, Heard(tune), warnings.empty() ? Times::Exact : Times::OfARoundedTempo,
               [](const PlayedNote& n) { return n.spelledKey; });
    exactTunes += warnings.empty();
  }
  EXPECT_GE(exactTunes, 3);
}

TEST(ExportRoundTrip, RtttlReadBackGivesTheTonesAndWaits) {
  int exactTunes = 0;
  for (const char* example : kExamples) {
    SCOPED_TRACE(example);
    RtttlExporter exporter(ExportOptions{example, "t.rtttl", "", ""});
    std::string ringtone;
    std::vector<std::string> warnings;
    std::vector<PlayedNote> played = Play(example, exporter, ringtone, warnings);
    ImportedTune tune = ImportRtttl(ringtone, RtttlImportOptions{});
    EXPECT_TRUE(tune.warnings.empty()) << tune.warnings.front().text;
    std::erase_if(warnings, [](const std::string& w) { return w.rfind("a text line left out", 0) == 0; });
    // A ringtone holds the key each note sounds at, moved by octaves into c4 to b7.
    ExpectSame(played, Heard(tune), warnings.empty() ? Times::Exact : Times::Rounded, [](const PlayedNote& n) {
      int key = n.soundingKey;
      while (key < 60) key += 12;
      while (key > 107) key -= 12;
      return key;
    });
    exactTunes += warnings.empty();
  }
  EXPECT_GE(exactTunes, 3);
}

}  // namespace
}  // namespace spieluhr
