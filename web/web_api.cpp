// The page's way into the program: each call reads its input from a file of the
// in-memory file system, runs the same player, synthesizer, importers and
// exporters as the command line, and leaves what it made in another file.

#include <fcntl.h>
#include <unistd.h>

#include <emscripten.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "export/check_report.h"
#include "export/export_formats.h"
#include "export/svg_export.h"
#include "import/import_error.h"
#include "import/importers.h"
#include "import/tune_to_score.h"
#include "player/player.h"
#include "score/defaults.h"
#include "score/exit_status.h"
#include "synth/synth_device.h"

// What the page's script does with a tune played to it (web/spieluhr.js): the samples and the notes as made.
extern "C" {
/// Takes the next `count` frames of the tune.
void web_feed(const int16_t* frames, std::size_t count);
/// A note starts to sound at `atMs` of the tune; `line` and `column` are where its letter stands.
void web_note(double atMs, int durationMs, int frequency, int line, int column);
}

namespace spieluhr {

namespace {

constexpr char kScorePath[] = "/score";
constexpr char kInputPath[] = "/in";
constexpr char kOutputPath[] = "/out";
constexpr char kWarningsPath[] = "/warnings";
/// The keys pressed while a tune plays: pairs of doubles, the frame of the tune it was pressed at and the key.
constexpr char kKeysPath[] = "/keys";
/// The echo's device: what the player writes there goes to the page as it is written.
constexpr char kEchoPath[] = "/dev/echo";

bool WriteFile(const char* path, std::string_view bytes) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && written;
}

std::string ReadFile(const char* path) {
  std::string bytes;
  int fd = open(path, O_RDONLY);
  if (fd < 0) return bytes;
  char block[65536];
  for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;) bytes.append(block, static_cast<std::size_t>(n));
  close(fd);
  return bytes;
}

/// The samples of a rendering, kept whole for the page.
class SampleBuffer final : public SampleSink {
 public:
  void WriteFrames(const int16_t* frames, std::size_t count) override {
    samples.insert(samples.end(), frames, frames + count);
  }
  std::vector<int16_t> samples;
};

/// The samples of a tune played to the page, handed over as they are made up to `limit` frames: a long tune
/// is played in parts, each played again from the start up to a later limit, so that it is never all held.
class PageAudio final : public SampleSink {
 public:
  explicit PageAudio(double limit) : limit_(limit) {}
  void WriteFrames(const int16_t* frames, std::size_t count) override {
    if (Reached()) return;
    web_feed(frames, count);
    written_ += static_cast<double>(count);
    // The player ends at once, as by the break key; what it does after that is not heard.
    if (Reached()) throw ProgramEnd{ProgramEnd::Kind::Break, kExitBreak, {}};
  }
  bool Reached() const { return written_ >= limit_; }

 private:
  double limit_;
  double written_ = 0;
};

/// The keys pressed on the page, each waiting from the frame of the tune it was pressed at: the player
/// takes it at its next look, as it would from the terminal. The page plays a tune again with one key more
/// each time a key is pressed, and the samples up to that key come out the same.
class PageKeyboard final : public Keyboard {
 public:
  PageKeyboard(const SynthDevice& clock, std::vector<double> keys) : clock_(clock), keys_(std::move(keys)) {}
  bool KeyWaiting() override {
    return next_ + 1 < keys_.size() && keys_[next_] <= static_cast<double>(clock_.FramesWritten());
  }
  int TakeKey() override {
    int key = static_cast<int>(keys_[next_ + 1]);
    next_ += 2;
    return key;
  }

 private:
  const SynthDevice& clock_;
  std::vector<double> keys_;
  std::size_t next_ = 0;
};

/// Tells the page of every note as it starts, for the piano roll and the editor.
class NoteTeller final : public PlayListener {
 public:
  void Note(const NoteEvent& note) override {
    web_note(static_cast<double>(note.atMs), note.durationMs, note.frequency, static_cast<int>(note.position.line),
             static_cast<int>(note.position.column));
  }
};

/// The onsets of the notes the piano roll draws, so that the page can find the sounding one in it.
class NoteOnsets final : public PlayListener {
 public:
  void Note(const NoteEvent& note) override { onsets.push_back(static_cast<double>(note.atMs)); }
  std::vector<double> onsets;
};

int OpenScore() { return open(kScorePath, O_RDONLY); }
int OpenEcho() { return open(kEchoPath, O_WRONLY); }

/// What the last rendering left for the page.
std::vector<int16_t> g_samples;
std::vector<double> g_onsets;
/// The clock of the tune now playing, for the time of each piece of the echo.
const SynthDevice* g_playing = nullptr;

PlayerResult Run(int echoFd, ToneDevice& device, Keyboard& keys, const PlayerConfig& config) {
  static PlayerState state;
  state = PlayerState{};
  int scoreFd = OpenScore();
  PlayerResult result = RunPlayer(state, scoreFd, echoFd, Platform{&device, &keys}, config);
  close(scoreFd);
  return result;
}

}  // namespace

}  // namespace spieluhr

using namespace spieluhr;

extern "C" {

/// Renders /score as -o FILE.wav does; the echo goes to /dev/echo, the samples stay for web_samples.
EMSCRIPTEN_KEEPALIVE int web_render(uint32_t rate, int volumePercent) {
  SampleBuffer buffer;
  SynthDevice synth(buffer, rate, volumePercent);
  NoKeyboard keys;
  int echoFd = OpenEcho();
  PlayerResult result = Run(echoFd, synth, keys, PlayerConfig{});
  close(echoFd);
  g_samples = std::move(buffer.samples);
  return result.exitCode;
}

EMSCRIPTEN_KEEPALIVE const int16_t* web_samples() { return g_samples.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t web_sample_count() { return g_samples.size(); }

/// Plays /score to the page with the keys of /keys: the samples and notes go to it as they are made, the
/// echo to /dev/echo. The exit code as for play, or -1 when the tune reached `limitFrames` and was cut there.
EMSCRIPTEN_KEEPALIVE int web_play(uint32_t rate, int volumePercent, double limitFrames) {
  std::string keyBytes = ReadFile(kKeysPath);
  std::vector<double> keyList(keyBytes.size() / sizeof(double));
  std::memcpy(keyList.data(), keyBytes.data(), keyList.size() * sizeof(double));
  PageAudio audio(limitFrames);
  SynthDevice synth(audio, rate, volumePercent);
  PageKeyboard keys(synth, std::move(keyList));
  NoteTeller teller;
  g_playing = &synth;
  int echoFd = OpenEcho();
  PlayerResult result = Run(echoFd, synth, keys, PlayerConfig{.listeners = {&teller}});
  close(echoFd);
  g_playing = nullptr;
  return audio.Reached() ? -1 : result.exitCode;
}

/// The frame of the tune now playing that the echo written now belongs to.
EMSCRIPTEN_KEEPALIVE double web_position() {
  return g_playing == nullptr ? 0 : static_cast<double>(g_playing->FramesWritten());
}

/// --check on /score named `name`: the summary, then the fault line, to /out; the exit code as --check's.
EMSCRIPTEN_KEEPALIVE int web_check(const char* name) {
  static PlayerState state;
  state = PlayerState{};
  int scoreFd = OpenScore();
  CheckReport report = RunCheck(state, scoreFd);
  close(scoreFd);
  std::string text = FormatSummary(report);
  if (report.fault) text += FormatFault(name, *report.fault) + "\n";
  WriteFile(kOutputPath, text);
  return report.fault ? 1 : 0;
}

/// --import of /in named `name`: the score to /out, the import's lines (warnings or the fault) to /warnings.
EMSCRIPTEN_KEEPALIVE int web_import(const char* name) {
  std::string bytes = ReadFile(kInputPath);
  std::string lines;
  const Importer* importer = ImporterForContent(bytes);
  int exitCode = 0;
  if (importer == nullptr) {
    lines = std::string(name) + ": not a file spieluhr can import (" + ImporterNames() + ")\n";
    exitCode = kExitBadInput;
  } else {
    ImportOptions options;
    options.sourceName = name;
    try {
      ImportedTune tune = importer->import(bytes, options);
      std::vector<ImportWarning> warnings = std::move(tune.warnings);
      WriteFile(kOutputPath, WriteScore(tune, warnings));
      for (const ImportWarning& warning : warnings)
        lines += FormatSourcePlace(name, warning.place) + ": " + warning.text + "\n";
    } catch (const ImportError& error) {
      lines = FormatSourcePlace(name, error.place) + ": " + error.what() + "\n";
      exitCode = kExitBadInput;
    }
  }
  if (exitCode != 0) WriteFile(kOutputPath, "");
  WriteFile(kWarningsPath, lines);
  return exitCode;
}

/// -o FILE.`format` of /score named `name`: the file to /out, its warnings to /warnings; the onsets of the
/// notes stay for web_onsets. 66 for a format there is no exporter of.
EMSCRIPTEN_KEEPALIVE int web_export(const char* format, const char* name) {
  const ExportFormat* chosen = ExportFormatWithExtension(format);
  if (chosen == nullptr) return kExitNoInput;
  ExportOptions options{name, std::string("tune.") + format, "", ""};
  std::unique_ptr<Exporter> exporter = chosen->make(options);
  NoteOnsets onsets;
  InstantDevice device;
  NoKeyboard keys;
  PlayerResult result =
      Run(-1, device, keys,
          PlayerConfig{.quietEcho = true, .reportRuntimeError = false, .listeners = {exporter.get(), &onsets}});
  std::vector<std::string> warnings;
  WriteFile(kOutputPath, exporter->Finish(warnings));
  std::string lines;
  for (const std::string& warning : warnings) lines += "spieluhr: " + warning + "\n";
  WriteFile(kWarningsPath, lines);
  g_onsets = std::move(onsets.onsets);
  return result.exitCode;
}

EMSCRIPTEN_KEEPALIVE const double* web_onsets() { return g_onsets.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t web_onset_count() { return g_onsets.size(); }

/// The exports to /out, one line each: the extension their files are named by, a tab, and their title.
EMSCRIPTEN_KEEPALIVE void web_export_formats() {
  std::string lines;
  for (const ExportFormat& format : ExportFormats())
    lines += std::string(format.extensions.front()) + "\t" + std::string(format.title) + "\n";
  WriteFile(kOutputPath, lines);
}

/// The rate and the volume a rendering takes when none is asked for: 0 the rate, 1 the volume.
EMSCRIPTEN_KEEPALIVE int web_default(int which) {
  return which == 0 ? static_cast<int>(kDefaultSampleRate) : kDefaultVolumePercent;
}

/// The piano roll's layout: 0 the ms of one row, 1 the pixels of one second.
EMSCRIPTEN_KEEPALIVE int web_svg_layout(int which) {
  return which == 0 ? static_cast<int>(kSvgRowMs) : kSvgPxPerSecond;
}

}  // extern "C"
