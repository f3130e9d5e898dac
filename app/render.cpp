#include "app/render.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "app/follow.h"
#include "app/play_config.h"
#include "app/printable.h"
#include "app/session.h"
#include "export/check_report.h"
#include "output/output_target.h"
#include "output/sound_file_sink.h"
#include "platform/signals.h"
#include "platform/terminal_keyboard.h"
#include "score/cancel.h"
#include "score/exit_status.h"
#include "score/program_end.h"
#include "score/stream.h"
#include "synth/synth_device.h"

namespace spieluhr {

namespace {

/// What kept the file from being complete, if anything.
enum class FileFault { None, NotCreated, NotWritten, TooLong };

/// What a rendering came to: how the tune ended, and whether its file is complete.
struct Rendered {
  PlayerResult tune;  ///< nothing was played when the file was not created
  FileFault fault = FileFault::None;
  std::string reason;  ///< why, for a fault
};

// With the echo hidden because the file goes where it would, the wrong character that stopped the tune is
// told on stderr, or the tune would end early without a word.
class WrongCharacterTeller final : public PlayListener {
 public:
  WrongCharacterTeller(const Options& options, const Options& rendering)
      : scoreName_(options.scorePath == "-" ? "<stdin>" : options.scorePath),
        telling_(rendering.quiet && !options.quiet && !options.follow) {}
  void Ended(const EndEvent& end) override {
    if (!telling_ || end.reason != EndReason::WrongCharacter) return;
    if (std::optional<ScoreFault> fault = ScoreFaultOf(end))
      std::fprintf(stderr, "spieluhr: %s\n", FormatFault(scoreName_, *fault).c_str());
  }

 private:
  std::string scoreName_;
  bool telling_;
};

// An export is built in memory: past 24 hours of tune, or as many notes and rests as a day of fast music
// holds, the E key ends the run (every pass), and no file is written.
class ExportBound final : public Keyboard, public PlayListener {
 public:
  static constexpr uint64_t kLongestMs = 24ull * 3600 * 1000;
  static constexpr uint64_t kMostItems = 2'000'000;

  bool KeyWaiting() override { return passed_ && !pressed_; }
  int TakeKey() override {
    pressed_ = true;
    return 'E';
  }
  void Note(const NoteEvent& note) override { Count(note); }
  void Rest(const NoteEvent& rest) override { Count(rest); }
  bool Passed() const { return passed_; }

 private:
  void Count(const NoteEvent& item) {
    if (++items_ > kMostItems || item.atMs + item.durationMs > kLongestMs) passed_ = true;
  }
  uint64_t items_ = 0;
  bool passed_ = false;
  bool pressed_ = false;
};

// The tune followed by `exporter` on a clock that does not wait; its file goes to `fileFd`.
Rendered RenderExport(PlayerState& s, int scoreFd, int echoFd, int fileFd, Exporter& exporter, const Options& options,
                      PlayListener& teller, PlayListener* follow) {
  InstantDevice device;
  ExportBound bound;
  PlayerConfig config = PlayerConfigFor(options);
  config.listeners = {&bound, &exporter, &teller};
  if (follow != nullptr) config.listeners.push_back(follow);
  Rendered rendered;
  rendered.tune = RunPlayer(s, scoreFd, echoFd, Platform{&device, &bound}, config);
  if (bound.Passed() && rendered.tune.signal == 0) {
    rendered.fault = FileFault::TooLong;
    return rendered;
  }
  std::vector<std::string> warnings;
  // After a signal too: a file written in place then holds the tune up to there, complete.
  std::string file = exporter.Finish(warnings);
  try {
    if (int failed = WriteAll(fileFd, file.data(), file.size(), OnInterrupt::ThrowIfStopRequested, false))
      rendered = {rendered.tune, FileFault::NotWritten, std::strerror(failed)};
  } catch (const ProgramEnd& end) {
    // A signal while a FIFO's reader is slow to take the file ends the program by it.
    rendered.tune.signal = end.number;
  }
  if (rendered.tune.signal != 0) return rendered;
  for (const std::string& warning : warnings) std::fprintf(stderr, "spieluhr: %s\n", Printable(warning).c_str());
  return rendered;
}

std::unique_ptr<Exporter> MakeExporter(const Options& options) {
  return options.outputFormat->exporter->make(
      ExportOptions{options.scorePath, options.outputPath, options.meter, options.name});
}

// The samples of the part asked for: the lead-in before --start is rendered, so that the part sounds exactly
// as in the whole tune, and dropped here, in every pass.
class PartCut final : public SampleSink, public PlayListener {
 public:
  PartCut(SampleSink& file, bool leadIn) : file_(file), leadIn_(leadIn), dropping_(leadIn) {}
  void WriteFrames(const int16_t* frames, std::size_t count) override {
    if (!dropping_) file_.WriteFrames(frames, count);
  }
  // The part's samples are rendered straight into the file's buffer; the lead-in's anywhere.
  int16_t* RenderRoom(std::size_t count) override { return dropping_ ? nullptr : file_.RenderRoom(count); }
  void PassBegan(const PassEvent&) override { dropping_ = leadIn_; }
  void PartBegan(const PartEvent&) override { dropping_ = false; }

 private:
  SampleSink& file_;
  bool leadIn_;
  bool dropping_;
};

// The tune's sound in the file; when the encoder does not start, the score is not read at all.
Rendered RenderSound(PlayerState& s, int scoreFd, int echoFd, const OutputTarget& target, const Options& options,
                     PlayListener& teller, PlayListener* follow) {
  std::string error;
  std::unique_ptr<SoundFileSink> sink =
      OpenSoundFileSink(target.Fd(), target.Seekable(), options.outputFormat->sound->encoding, options.sampleRate,
                        error);
  if (!sink) return Rendered{{}, FileFault::NotCreated, error};
  PartCut cut(*sink, options.start.kind != TunePlace::Kind::None);
  SynthDevice synth(cut, options.sampleRate, options.volumePercent);
  NoKeyboard keys;
  PlayerConfig config = PlayerConfigFor(options);
  config.listeners = {&cut, &teller};
  if (follow != nullptr) config.listeners.push_back(follow);
  config.soundLeadIn = true;
  Rendered rendered;
  rendered.tune = RunPlayer(s, scoreFd, echoFd, Platform{&synth, &keys}, config);
  std::string closeError = sink->Close();
  if (!closeError.empty()) rendered = {rendered.tune, FileFault::NotWritten, closeError};
  return rendered;
}

PlayerResult RenderToTarget(PlayerState& s, int scoreFd, int echoFd, const Options& options) {
  OutputTarget target;
  if (!target.Open(options.outputPath)) {
    int error = errno;
    // A signal while a FIFO waits for its reader ends the program like any other.
    if (StopRequested()) return PlayerResult{0, StopSignal()};
    std::fprintf(stderr, "spieluhr: cannot create '%s': %s\n", options.outputPath.c_str(), std::strerror(error));
    return PlayerResult{kExitCannotCreate, 0};
  }
  RegisterTemporaryFile(target.TemporaryPath());
  // The file goes to where the echo would: the echo would only spoil it.
  Options rendering = options;
  rendering.quiet = options.quiet || target.IsFileOf(echoFd);
  // --follow: the lines instead of the echo, as fast as the rendering goes; none into the file itself.
  std::unique_ptr<FollowLines> follow;
  if (options.follow && !target.IsFileOf(echoFd)) {
    follow = std::make_unique<FollowLines>(echoFd, nullptr);
    rendering.quiet = true;
  }
  WrongCharacterTeller teller(options, rendering);
  Rendered rendered;
  {
    // A score typed on the terminal is read as in play: Enter ends a line with CR.
    ScoreTerminal typing(scoreFd);
    rendered =
        options.outputFormat->exporter != nullptr
            ? RenderExport(s, scoreFd, echoFd, target.Fd(), *MakeExporter(options), rendering, teller, follow.get())
            : RenderSound(s, scoreFd, echoFd, target, rendering, teller, follow.get());
    follow.reset();
  }
  PlayerResult result = rendered.tune;
  if (rendered.fault == FileFault::None && result.signal == 0 && !target.Commit())
    rendered = {result, FileFault::NotWritten, std::strerror(errno)};
  if (rendered.fault != FileFault::None || result.signal != 0) target.Abandon();
  if (rendered.fault == FileFault::NotCreated) {
    std::fprintf(stderr, "spieluhr: cannot create '%s': %s\n", options.outputPath.c_str(), rendered.reason.c_str());
    result.exitCode = kExitCannotCreate;
  } else if (rendered.fault == FileFault::TooLong) {
    std::fprintf(stderr,
                 "spieluhr: '%s' not written: an export holds at most 24 hours of tune and %" PRIu64
                 " notes and rests; ask fewer --repeat passes\n",
                 options.outputPath.c_str(), ExportBound::kMostItems);
    result.exitCode = kExitUsage;
  } else if (rendered.fault == FileFault::NotWritten && result.signal == 0) {
    std::fprintf(stderr, "spieluhr: cannot write '%s': %s\n", options.outputPath.c_str(), rendered.reason.c_str());
    result.exitCode = kExitWriteFailed;
  }
  RegisterTemporaryFile("");
  return result;
}

}  // namespace

int RenderScore(PlayerState& s, int scoreFd, int echoFd, const Options& options) {
  // A signal stops the renderer at its next block or wait, so that the temporary can go: the
  // handlers must be in place before the temporary exists.
  Session session({.ignoreFileSizeLimit = true});
  return session.End(RenderToTarget(s, scoreFd, echoFd, options));
}

}  // namespace spieluhr
