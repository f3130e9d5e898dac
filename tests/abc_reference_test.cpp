// The example tunes Debian's abcmidi ships, imported here and converted by abc2midi:
// the same notes must start at the same times as in abc2midi's MIDI file, read with mido.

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
#include "tests/import_test_util.h"
#include "tests/run_program.h"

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
/// styles (MIDI directives, the swing of R:hornpipe, trills and rolls played out), and with the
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
        const char next = i + 1 < line.size() ? line[i + 1] : '\0';
        if (!quoted && (line[i] == 'T' || line[i] == '~') && std::strchr("^_=ABCDEFGabcdefg", next) != nullptr &&
            next != '\0') {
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

TEST(AbcReference, EveryAbcmidiExamplePlaysTheNotesAbc2midiPlaysAtTheSameOnsets) {
  const fs::path examples = "/usr/share/doc/abcmidi/examples";
  ASSERT_TRUE(fs::is_directory(examples)) << "tools/setup.sh installs abcmidi";
  ASSERT_FALSE(Output("command -v abc2midi").empty()) << "tools/setup.sh installs abcmidi";
  // What we read differently from abc2midi, on purpose: the tune is imported but not compared.
  const std::set<std::pair<std::string, int>> differ = {
      {"temperament.abc", 1},  // _141/100 B: more than a semitone down sounds as B flat; abc2midi bends B
      {"temperament.abc", 2},  // voice overlays (&) are left out
  };
  const std::string dir = testing::MakeTempDir();
  int files = 0, tunes = 0, compared = 0;
  size_t notes = 0;
  double worst = 0, sum = 0;
  for (const auto& entry : fs::directory_iterator(examples)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".abc") == std::string::npos) continue;
    const std::string abc = ReadText(entry.path());
    const std::string plainName = name.substr(0, name.find(".abc") + 4);
    ++files;
    for (int number : TuneNumbers(abc)) {
      ++tunes;
      if (differ.count({plainName, number})) {
        AbcImportOptions options;
        options.tune = number;
        ImportAbc(abc, options);
        continue;
      }
      // Every voice, each against its track; a tune without voices has one, the default.
      std::vector<std::string> voices = VoiceIds(abc, number);
      if (voices.empty()) voices.push_back("");
      for (size_t v = 0; v < voices.size(); ++v) {
        AbcImportOptions options;
        options.tune = number;
        options.voiceName = voices[v];
        const std::vector<Onset> ours = OurOnsets(ImportAbc(abc, options));
        const std::vector<Onset> theirs =
            ReferenceOnsets(ReferenceText(abc), number, voices[v].empty() ? 0 : static_cast<int>(v) + 1, dir);
        const std::string where = name + " X:" + std::to_string(number) + " V:" + voices[v];
        ASSERT_EQ(ours.size(), theirs.size()) << where;
        ++compared;
        for (size_t i = 0; i < ours.size(); ++i) {
          // abc2midi starts its first note a tick late: times count from the first note.
          const double error = std::fabs((ours[i].seconds - ours[0].seconds) - (theirs[i].seconds - theirs[0].seconds));
          EXPECT_EQ(ours[i].key, theirs[i].key) << where << " note " << i;
          EXPECT_LT(error, 0.002) << where << " note " << i;
          worst = std::max(worst, error);
          sum += error;
          ++notes;
        }
      }
    }
  }
  EXPECT_GT(compared, 10);
  std::printf("%d files, %d tunes, %d voices compared, %zu notes: onset error largest %.3f ms, mean %.3f ms\n", files,
              tunes, compared, notes, worst * 1000, notes ? sum / static_cast<double>(notes) * 1000 : 0.0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace spieluhr
