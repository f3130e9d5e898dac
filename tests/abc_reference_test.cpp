// The example tunes Debian's abcmidi and abcm2ps ship, imported here and converted by abc2midi: the
// same notes must start at the same times as in abc2midi's MIDI file, read with mido, and so must the
// notes of the score written from them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "import/abc_import.h"
#include "import/midi_import.h"
#include "import/tune_to_score.h"
#include "music/midi.h"
#include "music/pitch.h"
#include "tests/import_test_util.h"
#include "tests/run_program.h"
#include "tests/score_runner.h"
#include "tests/tied_notes.h"

namespace spieluhr {
namespace {

namespace fs = std::filesystem;

struct Onset {
  double seconds;
  int key;
};

std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

/// The tune numbers of a file, each once, in order.
std::vector<int> TuneNumbers(const std::string& abc) {
  std::vector<int> numbers;
  size_t at = 0;
  while ((at = abc.find("X:", at)) != std::string::npos) {
    if (at == 0 || abc[at - 1] == '\n') {
      const int n = std::atoi(abc.c_str() + at + 2);
      if (std::find(numbers.begin(), numbers.end(), n) == numbers.end()) numbers.push_back(n);
    }
    at += 2;
  }
  return numbers;
}

/// The tune as abc2midi should play it to compare with a plain reading: without its own playing
/// styles (MIDI directives, the swing of R:hornpipe, trills, rolls, mordents and arpeggios played out), and with the
/// accidentals of K: apart from the tonic, the only way abc2midi reads them.
std::string ReferenceText(const std::string& abc) {
  std::string out;
  size_t at = 0;
  while (at < abc.size()) {
    size_t end = abc.find('\n', at);
    if (end == std::string::npos) end = abc.size();
    std::string line = abc.substr(at, end - at);
    at = end + 1;
    if (line.rfind("%%MIDI", 0) == 0 || line.rfind("R:", 0) == 0) continue;
    const bool field = line.size() > 1 && line[1] == ':' && std::isalpha(static_cast<unsigned char>(line[0]));
    if (line.rfind("K:", 0) == 0) {
      std::string spaced;
      for (char c : line) {
        if ((c == '^' || c == '_' || c == '=') && !spaced.empty() && spaced.back() != ' ' && spaced.back() != c) {
          spaced += ' ';
        }
        spaced += c;
      }
      line = spaced;
    } else if (!field && line.rfind('%', 0) != 0) {
      std::string plain;
      bool quoted = false;
      for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        // "T", "~", "R", "M" and "P" before a note or chord, perhaps among other decorations ("uR~M.c2").
        size_t note = i;
        while (note < line.size() && std::strchr(".~HLMOPSTuvJNR", line[note]) != nullptr) ++note;
        if (!quoted && std::strchr("T~RMP", line[i]) != nullptr && note < line.size() &&
            std::strchr("^_=ABCDEFGabcdefg[", line[note]) != nullptr) {
          continue;
        }
        // "!trill!", "!arpeggio!", "!5!": decorations abc2midi may play out.
        const size_t close = line[i] == '!' && !quoted ? line.find('!', i + 1) : std::string::npos;
        if (close != std::string::npos && line.find_first_of(" |", i) > close) {
          i = close;
          continue;
        }
        plain += line[i];
      }
      line = plain;
    }
    out += line + "\n";
  }
  return out;
}

/// The voice ids of tune `number`, in the order they first appear: abc2midi's tracks 1, 2, ...
std::vector<std::string> VoiceIds(const std::string& abc, int number) {
  std::vector<std::string> ids;
  size_t at = 0;
  bool inTune = false;
  while (at < abc.size()) {
    size_t end = abc.find('\n', at);
    if (end == std::string::npos) end = abc.size();
    const std::string line = abc.substr(at, end - at);
    at = end + 1;
    if (line.rfind("X:", 0) == 0) {
      if (inTune) break;
      inTune = std::atoi(line.c_str() + 2) == number;
      continue;
    }
    if (!inTune) continue;
    if (line.find_first_not_of(" \t\r") == std::string::npos) break;
    for (size_t v = line.rfind("V:", 0) == 0 ? 0 : line.find("[V:"); v != std::string::npos;
         v = line.find("[V:", v + 1)) {
      size_t from = line.find(':', v) + 1;
      while (from < line.size() && line[from] == ' ') ++from;
      size_t to = from;
      while (to < line.size() && std::strchr(" ]\t\r%", line[to]) == nullptr) ++to;
      const std::string id = line.substr(from, to - from);
      if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
      if (line.rfind("V:", 0) == 0) break;
    }
  }
  return ids;
}

std::vector<Onset> ReferenceOnsets(const std::string& abc, int tune, int track, const std::string& dir) {
  const std::string abcPath = dir + "/reference.abc", midiPath = dir + "/reference.mid";
  FILE* f = std::fopen(abcPath.c_str(), "wb");
  std::fwrite(abc.data(), 1, abc.size(), f);
  std::fclose(f);
  fs::remove(midiPath);
  Output("abc2midi " + Quoted(abcPath) + " " + std::to_string(tune) + " -NGRA -NFER -NGUI -silent -o " +
         Quoted(midiPath) + " >/dev/null 2>&1");
  std::vector<Onset> onsets;
  if (!fs::exists(midiPath)) return onsets;
  const std::string text = Output("/usr/bin/python3 " SPIELUHR_SOURCE_DIR "/tests/midi_onsets.py " + Quoted(midiPath) +
                                  (track > 0 ? " " + std::to_string(track) : std::string()));
  size_t at = 0;
  while (at < text.size()) {
    Onset o{};
    int used = 0;
    if (std::sscanf(text.c_str() + at, "%lf %d%n", &o.seconds, &o.key, &used) != 2) break;
    onsets.push_back(o);
    at += static_cast<size_t>(used);
  }
  return onsets;
}

std::vector<Onset> OurOnsets(const ImportedTune& tune) {
  std::vector<Onset> onsets;
  for (const ImportedNote& n : tune.notes) onsets.push_back({testing::SecondsAt(tune, n.startTick), n.key});
  return onsets;
}

std::string ReadText(const fs::path& path) {
  if (path.extension() == ".gz") return Output("gzip -dc " + Quoted(path.string()));
  FILE* f = std::fopen(path.c_str(), "rb");
  std::string text;
  if (f == nullptr) return text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return text;
}

/// A tone that sounds: the rests and the silence at the end are no notes.
std::vector<RecordedTone> Audible(const std::vector<RecordedTone>& tones) {
  std::vector<RecordedTone> audible;
  for (const RecordedTone& tone : tones) {
    if (tone.hz > 18 && tone.lengthMs > 0) audible.push_back(tone);
  }
  return audible;
}

/// The note values a score uses, each once: the number after a note's or a rest's name.
struct ScoreValues {
  std::set<int> notes;
  std::set<int> rests;
  size_t tempoCommands = 0;
  size_t textsAfterFirstNote = 0;
};

/// The parts of `text` between the `separator`s.
std::vector<std::string> Split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(separator, at);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(at, end - at));
    at = end + separator.size();
  }
  return parts;
}

ScoreValues ValuesOf(const std::string& score) {
  ScoreValues values;
  bool noteSeen = false;
  for (const std::string& line : Split(score, "\r\n")) {
    const bool command = line.size() > 1 && line[0] == '%' && std::strchr("DBE#", line[1]) != nullptr;
    if (!line.empty() && line[0] == '%' && !command) {
      values.textsAfterFirstNote += noteSeen;
      continue;
    }
    for (const std::string& token : Split(line, " ")) {
      if (token.rfind("%D", 0) == 0) ++values.tempoCommands;
      if (token.empty() || token[0] == '%') continue;
      const size_t digits = token.find_first_of("0123456789");
      if (digits == std::string::npos) continue;
      const int value = std::atoi(token.c_str() + digits);
      if (token[0] == 'p') {
        values.rests.insert(value);
      } else {
        values.notes.insert(value);
        noteSeen = true;
      }
    }
  }
  return values;
}

/// 2^k, 3·2^k, or an odd factor the source's tuplets bring (5·2^k for a quintuplet).
bool ReadableValue(int value, const std::set<int>& tupletFactors) {
  while (value % 2 == 0) value /= 2;
  return value == 1 || value == 3 || tupletFactors.count(value) > 0;
}

/// The odd tuplet sizes above 3 the tune writes, "(5" and "(7:4".
std::set<int> TupletFactors(const std::string& abc) {
  std::set<int> factors;
  for (size_t at = abc.find('('); at != std::string::npos; at = abc.find('(', at + 1)) {
    const int p = std::atoi(abc.c_str() + at + 1);
    if (p > 3 && p % 2 == 1) factors.insert(p);
  }
  return factors;
}

/// The onsets of notes and of the reference as written against the first note's, in ms.
std::vector<double> FromFirst(const std::vector<Onset>& onsets) {
  std::vector<double> ms;
  for (const Onset& o : onsets) ms.push_back((o.seconds - onsets.front().seconds) * 1000);
  return ms;
}

struct Totals {
  int files = 0, tunes = 0, compared = 0;
  size_t notes = 0;
  double worstImport = 0, worstScore = 0;
};

/// One voice of a tune against abc2midi's track of it: the imported notes within 2 ms, and the score
/// written from them within 6 ms once one tempo scale within 1 % is allowed, and laid out to be read.
void CompareVoice(const std::string& abc, const std::string& where, const AbcImportOptions& options,
                  const std::vector<Onset>& theirs, Totals& totals) {
  const ImportedTune tune = ImportAbc(abc, options);
  const std::vector<Onset> ours = OurOnsets(tune);
  ASSERT_EQ(ours.size(), theirs.size()) << where;
  if (ours.empty()) return;
  ++totals.compared;
  // abc2midi starts its first note a tick late: times count from the first note.
  const std::vector<double> ourMs = FromFirst(ours), theirMs = FromFirst(theirs);
  for (size_t i = 0; i < ours.size(); ++i) {
    const double error = std::fabs(ourMs[i] - theirMs[i]);
    EXPECT_EQ(ours[i].key, theirs[i].key) << where << " note " << i;
    EXPECT_LT(error, 2.0) << where << " note " << i;
    totals.worstImport = std::max(totals.worstImport, error);
  }
  totals.notes += ours.size();

  std::vector<ImportWarning> warnings;
  const std::string score = WriteScore(tune, warnings);
  std::vector<RecordedTone> tones = Audible(testing::RunScore(score).device.tones);
  ASSERT_FALSE(tones.empty()) << where;
  const uint64_t first = tones.front().startMs;
  for (RecordedTone& tone : tones) tone.startMs -= first;
  std::vector<testing::SourceNote> source;
  for (size_t i = 0; i < theirs.size(); ++i) source.push_back({theirMs[i], theirs[i].key});
  const std::vector<RecordedTone> notes = testing::TiedNotes(tones, source);
  ASSERT_EQ(notes.size(), theirs.size()) << where << "\n" << score;
  const double scale = testing::OnsetScale(notes, theirMs);
  EXPECT_NEAR(scale, 1.0, 0.01) << where;
  for (size_t i = 0; i < notes.size(); ++i) {
    const double error = std::fabs(static_cast<double>(notes[i].startMs) - theirMs[i] * scale);
    EXPECT_LT(error, 6.0) << where << " note " << i << "\n" << score;
    EXPECT_EQ(NearestMidiPitch(PcTimerHz(notes[i].hz)).key, theirs[i].key) << where << " note " << i;
    totals.worstScore = std::max(totals.worstScore, error);
  }

  const ScoreValues values = ValuesOf(score);
  EXPECT_LE(values.tempoCommands, std::max<size_t>(1, tune.tempos.size())) << where << "\n" << score;
  const std::set<int> factors = TupletFactors(abc);
  for (int value : values.notes) EXPECT_TRUE(ReadableValue(value, factors)) << where << ": value " << value;
  for (int value : values.rests) {
    EXPECT_TRUE(ReadableValue(value, factors)) << where << ": rest value " << value;
    EXPECT_LE(value, 64) << where << ": rest shorter than a 64th";
  }
  size_t lyrics = 0;
  for (const ImportedText& text : tune.texts) lyrics += text.lyric;
  EXPECT_LE(values.textsAfterFirstNote, lyrics) << where << "\n" << score;
}

/// A folder of ABC files a Debian package ships, and its tunes read differently from abc2midi on purpose.
struct Corpus {
  const char* folder;
  const char* package;
  std::set<std::pair<std::string, int>> differ;
};

TEST(AbcReference, EveryTuneOfTheAbcCorporaPlaysTheNotesAbc2midiPlaysAtTheSameOnsets) {
  ASSERT_FALSE(Output("command -v abc2midi").empty()) << "tools/setup.sh installs abcmidi";
  const Corpus corpora[] = {
      {"/usr/share/doc/abcmidi/examples",
       "abcmidi",
       {
           {"temperament.abc", 1},  // _141/100 B: more than a semitone down sounds as B flat; abc2midi bends B
           {"temperament.abc", 2},  // voice overlays (&) are left out
       }},
      {"/usr/share/doc/abcm2ps/examples",
       "abcm2ps",
       {
           {"accordion.abc", 3},  // a second ending closed by ":|" asks no third pass; abc2midi plays one
           {"deco.abc", 1},       // K:C treble-8 sounds as written; abc2midi plays it an octave down
           {"sample.abc", 8},     // ":|" with no "|:" goes back to the last "||"; abc2midi to the start
           {"sample.abc", 10},    // abc2midi breaks its chords of six notes 52 ms apart
           {"sample2.abc", 1},    // [K:treble-8] as deco.abc
           {"sample3.abc", 1},    // abc2midi plays little after the ending labelled ["last time"
           {"sample3.abc", 4},    // voice overlays (&) are left out
           {"sample4.abc", 2},    // (7:8:8(3...: the triplet takes its share; abc2midi plays it as the rest
           {"sample5.abc", 3},    // voices that start later: abc2midi's tracks come in another order
           {"voices.abc", 2},     // abc2midi breaks the chords after a slur 76 ms apart
       }},
  };
  const std::string dir = testing::MakeTempDir();
  for (const Corpus& corpus : corpora) {
    SCOPED_TRACE(corpus.folder);
    ASSERT_TRUE(fs::is_directory(corpus.folder)) << "tools/setup.sh installs " << corpus.package;
    Totals totals;
    for (const auto& entry : fs::directory_iterator(corpus.folder)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".abc") == std::string::npos) continue;
      const std::string abc = ReadText(entry.path());
      const std::string plainName = name.substr(0, name.find(".abc") + 4);
      ++totals.files;
      for (int number : TuneNumbers(abc)) {
        ++totals.tunes;
        if (corpus.differ.count({plainName, number})) {
          AbcImportOptions options;
          options.tune = std::to_string(number);
          ImportAbc(abc, options);
          continue;
        }
        // Every voice, each against its track; a tune without voices has one, the default.
        std::vector<std::string> voices = VoiceIds(abc, number);
        if (voices.empty()) voices.push_back("");
        for (size_t v = 0; v < voices.size(); ++v) {
          AbcImportOptions options;
          options.tune = std::to_string(number);
          options.voiceName = voices[v];
          const std::vector<Onset> theirs =
              ReferenceOnsets(ReferenceText(abc), number, voices[v].empty() ? 0 : static_cast<int>(v) + 1, dir);
          CompareVoice(abc, name + " X:" + std::to_string(number) + " V:" + voices[v], options, theirs, totals);
        }
      }
    }
    EXPECT_GT(totals.compared, 10);
    std::printf(
        "%s: %d files, %d tunes, %d voices compared, %zu notes: onset error largest %.3f ms imported, "
        "%.3f ms in the score\n",
        corpus.package, totals.files, totals.tunes, totals.compared, totals.notes, totals.worstImport,
        totals.worstScore);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace spieluhr

namespace spieluhr {
namespace {

/// The bar lines of a MIDI import as the score lays them out: an upbeat first, then the bars of the meter in
/// force; a meter change starts a bar.
std::vector<uint64_t> MidiBarLines(const ImportedTune& tune) {
  std::vector<uint64_t> lines;
  const uint64_t whole = 4ull * tune.ticksPerQuarter;
  MeterChange meter;
  std::size_t next = 0;
  while (next < tune.meters.size() && tune.meters[next].tick == 0) meter = tune.meters[next++];
  uint64_t at = tune.pickupTicks > 0 ? tune.pickupTicks : BarTicks(meter, whole);
  while (at < tune.endTick) {
    if (next < tune.meters.size() && tune.meters[next].tick <= at) {
      meter = tune.meters[next];
      at = tune.meters[next++].tick;
    }
    lines.push_back(at);
    at += BarTicks(meter, whole);
  }
  return lines;
}

/// Each bar line as the number of notes before it: comparable across the tick grids of two readings.
std::set<size_t> NotesBefore(const ImportedTune& tune, const std::vector<uint64_t>& lines) {
  std::set<size_t> counts;
  for (uint64_t line : lines) {
    const size_t before = static_cast<size_t>(
        std::count_if(tune.notes.begin(), tune.notes.end(), [&](const ImportedNote& n) { return n.startTick < line; }));
    if (before > 0 && before < tune.notes.size()) counts.insert(before);
  }
  return counts;
}

/// The tune's bar lines that its meters can give back: in the stretch of each meter, those a whole number of
/// its bars after the stretch's first bar line; the first bar of the tune no longer than a bar. A bar split
/// at a repeat (the last bar's end and the upbeat played again) is one bar of the meter. Nothing when most
/// bar lines are off that count.
std::vector<uint64_t> MetricBarLines(const ImportedTune& tune) {
  if (tune.notes.empty() || tune.meters.empty()) return {};
  const uint64_t whole = 4ull * tune.ticksPerQuarter;
  const uint64_t firstNote = tune.notes.front().startTick;
  auto first = std::upper_bound(tune.barLines.begin(), tune.barLines.end(), firstNote);
  if (first == tune.barLines.end() || *first - firstNote > BarTicks(tune.meters.front(), whole)) return {};
  std::vector<uint64_t> lines;
  for (std::size_t m = 0; m < tune.meters.size(); ++m) {
    const uint64_t end = m + 1 < tune.meters.size() ? tune.meters[m + 1].tick : UINT64_MAX;
    const uint64_t bar = BarTicks(tune.meters[m], whole);
    auto line = m == 0 ? first : std::lower_bound(first, tune.barLines.end(), tune.meters[m].tick);
    for (auto anchor = line; line != tune.barLines.end() && *line < end; ++line) {
      if ((*line - *anchor) % bar == 0) lines.push_back(*line);
    }
  }
  if (lines.size() < 3 || 4 * lines.size() < 3 * static_cast<size_t>(tune.barLines.end() - first)) return {};
  return lines;
}

/// The first bar of the tune is an upbeat: shorter than its meter's bar.
bool StartsWithAnUpbeat(const ImportedTune& tune, const std::vector<uint64_t>& metric) {
  return metric.front() - tune.notes.front().startTick < BarTicks(tune.meters.front(), 4ull * tune.ticksPerQuarter);
}

// Tunes whose meter changes where the first meter's bars are too few to show its upbeat.
const char* const kMeterChanges = R"(X:1
T:An upbeat of a beat in 4/4, then 3/4
M:4/4
L:1/8
Q:1/4=120
K:G
D2|G2B2 d2B2|c2A2 F2D2|G2B2 d2g2|f2a2 d4|\
M:3/4
B2 d2 g2|f2 e2 d2|c2 A2 F2|G4 D2|\
M:4/4
G2B2 d2B2|c2A2 F2D2|G2B2 A2F2|G6|]

X:2
T:An upbeat of an eighth in 6/8, then 9/8
M:6/8
L:1/8
Q:3/8=100
K:D
A|d2f a2f|g2e c2A|d2f a2f|e3 e2A|
M:9/8
d2f a2f g2e|f2d e2c d2A|
M:6/8
d2f a2f|g2e c2A|B2G A2F|d3 d2|]

X:3
T:Every bar a new meter
M:6/8
L:1/8
Q:1/8=240
K:C
ccc ddd|[M:3/4]e2e2e2|[M:6/8]fff ggg|[M:3/4]a2a2a2|[M:6/8]ccc ddd|[M:3/4]e2e2e2|[M:6/8]fff ggg|[M:3/4]c6|]

X:4
T:One bar of 2/4 after an upbeat
M:2/4
L:1/8
Q:1/4=100
K:F
C|F2 A2|\
M:3/4
c2 A2 F2|G2 B2 d2|c2 A2 F2|G2 E2 C2|F2 A2 c2|d2 B2 G2|c2 A2 F2|G2 E2 C2|F6|]

X:5
T:An upbeat of a quarter in 3/4, then 4/4 and 2/4
M:3/4
L:1/4
Q:1/4=110
K:C
G|c e g|c' g e|f d B|c2 G|c e g|c' g e|[M:4/4]f d B G|c e g c'|[M:2/4]g e|c2|[M:3/4]c e g|c3|]
)";

// Tunes whose upbeat is shorter than half a beat.
const char* const kShortUpbeats = R"(X:1
T:A sixteenth in 4/4
M:4/4
L:1/8
Q:1/4=100
K:G
D/|G2 B>A G2 B2|d2 c>B A2 D2|G2 B>A G2 B2|A2 F>E D2 z3/2 D/|G2 B>A G2 B2|d2 c>B A2 d2|e2 d>c B2 A2|G6 z3/2|]

X:2
T:A sixteenth in 2/4
M:2/4
L:1/16
Q:1/4=80
K:D
A|d2f2 a2f2|g2e2 c2A2|d2f2 a2f2|e4 e3A|d2f2 a2f2|g2e2 c2A2|B2G2 A2F2|d6 z|]

X:3
T:A sixteenth in 6/8
M:6/8
L:1/16
Q:3/8=80
K:Am
E|A2c2e2 a4e2|f2d2B2 c4A2|A2c2e2 a4e2|g2e2B2 A4z2|A2c2e2 a4e2|f2d2B2 c4A2|B2G2E2 c2A2E2|A6 z5|]

X:4
T:Three sixteenths in 4/4
M:4/4
L:1/16
Q:1/4=90
K:C
GAB|c4 e4 g4 e4|f4 d4 B4 G4|c4 e4 g4 c'4|b4 g4 d4 z GAB|c4 e4 g4 e4|f4 d4 B4 G4|A4 F4 D4 B,4|C12 z|]
)";

// abc2midi begins an upbeat at tick 0 as if it were a whole bar; the score's bars must still fall where the
// tune's bar lines are, for the tune with its accompaniment and for the melody alone, also after the meter
// changes.
TEST(AbcReference, TheBarsOfAbc2midisFilesFallWhereTheTunesBarLinesAre) {
  ASSERT_FALSE(Output("command -v abc2midi").empty()) << "tools/setup.sh installs abcmidi";
  // abc2midi plays the nested tuplets of this tune its own way (see the test above).
  const std::set<std::pair<std::string, int>> differ = {{"sample4.abc", 2}};
  std::vector<std::pair<std::string, std::string>> files = {{"meter changes", kMeterChanges},
                                                            {"short upbeats", kShortUpbeats}};
  for (const char* folder : {"/usr/share/doc/abcmidi/examples", "/usr/share/doc/abcm2ps/examples"}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".abc") != std::string::npos) files.emplace_back(name, ReadText(entry.path()));
    }
  }
  const std::string dir = testing::MakeTempDir();
  const std::string abcPath = dir + "/tune.abc", midiPath = dir + "/tune.mid";
  for (const char* flags : {"", " -NGUI"}) {
    SCOPED_TRACE(*flags == '\0' ? "with accompaniment" : "melody alone");
    int tunes = 0, changing = 0, upbeats = 0, right = 0, fromTheFirstNote = 0;
    for (const auto& [name, text] : files) {
      const std::string abc = ReferenceText(text);
      FILE* f = std::fopen(abcPath.c_str(), "wb");
      std::fwrite(abc.data(), 1, abc.size(), f);
      std::fclose(f);
      for (int number : TuneNumbers(abc)) {
        AbcImportOptions abcOptions;
        abcOptions.tune = std::to_string(number);
        const std::vector<std::string> voices = VoiceIds(abc, number);
        if (!voices.empty()) abcOptions.voiceName = voices.front();
        const ImportedTune ours = ImportAbc(abc, abcOptions);
        const std::vector<uint64_t> metric = MetricBarLines(ours);
        if (metric.empty()) continue;
        fs::remove(midiPath);
        Output("abc2midi " + Quoted(abcPath) + " " + std::to_string(number) + " -NGRA -NFER" + flags + " -silent -o " +
               Quoted(midiPath) + " >/dev/null 2>&1");
        const std::string midi = ReadText(midiPath);
        ASSERT_GT(midi.size(), 12u) << name << " X:" << number;
        ImportOptions midiOptions;
        // In a file of several tracks abc2midi's first holds the tempo map and the second the first voice.
        midiOptions.track = midi[9] != 0 ? 2 : 0;
        ImportedTune theirs = ImportMidi(midi, midiOptions);
        // abc2midi plays the notes on the grid: no melody played off it is reported.
        for (const ImportWarning& warning : theirs.warnings)
          EXPECT_EQ(warning.text.find("off the grid"), std::string::npos)
              << name << " X:" << number << ": " << warning.text;
        // Tunes abc2midi plays with other notes (the test above lists them) have no bars to compare.
        if (theirs.notes.size() != ours.notes.size()) continue;
        ++tunes;
        changing += ours.meters.size() > 1;
        upbeats += StartsWithAnUpbeat(ours, metric);
        const std::set<size_t> written = NotesBefore(ours, metric);
        const bool same = written == NotesBefore(theirs, MidiBarLines(theirs));
        right += same;
        if (!differ.count({name, number})) {
          EXPECT_TRUE(same) << name << " X:" << number << ", upbeat of " << theirs.pickupTicks << " ticks";
        }
        theirs.pickupTicks = 0;
        fromTheFirstNote += written == NotesBefore(theirs, MidiBarLines(theirs));
      }
    }
    EXPECT_GT(upbeats, 5);
    EXPECT_GT(changing, 4);
    std::printf(
        "abc2midi%s on the abcmidi and abcm2ps examples, %zu tunes of changing meter and %zu with short upbeats: %d "
        "tunes, %d of them with meter changes, %d with an upbeat: the bar lines right in %d (in %d with bars from "
        "the first note)\n",
        flags, TuneNumbers(kMeterChanges).size(), TuneNumbers(kShortUpbeats).size(), tunes, changing, upbeats, right,
        fromTheFirstNote);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace spieluhr
