#include "app/render.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "output/output_target.h"
#include "platform/signals.h"
#include "platform/terminal_keyboard.h"
#include "output/sound_file_sink.h"
#include "synth/synth_device.h"
#include "score/cancel.h"
#include "score/exit_status.h"
#include "score/program_end.h"
#include "score/stream.h"

namespace spieluhr {

namespace {

// The tune followed by `exporter` on a clock that does not wait; its file goes to `fileFd`.
PlayerResult RenderExport(PlayerState& s, int scoreFd, int echoFd, int fileFd, Exporter& exporter,
                          const Options& options, std::string& error) {
  InstantDevice device;
  NoKeyboard keys;
  PlayerResult result =
      RunPlayer(s, scoreFd, echoFd, Platform{&device, &keys},
                PlayerConfig{.quietEcho = options.quiet, .listeners = {&exporter}, .passes = options.passes});
  std::vector<std::string> warnings;
  // After a signal too: a file written in place then holds the tune up to there, complete.
  std::string file = exporter.Finish(warnings);
  try {
    if (int failed = WriteAll(fileFd, file.data(), file.size(), OnInterrupt::ThrowIfStopRequested, false))
      error = std::strerror(failed);
  } catch (const ProgramEnd& end) {
    // A signal while a FIFO's reader is slow to take the file ends the program by it.
    result.signal = end.number;
  }
  if (result.signal != 0) return result;
  for (const std::string& warning : warnings) std::fprintf(stderr, "spieluhr: %s\n", warning.c_str());
  return result;
}

std::unique_ptr<Exporter> MakeExporter(const Options& options) {
  return options.outputFormat->exporter->make(
      ExportOptions{options.scorePath, options.outputPath, options.meter, options.name});
}

// Nothing when the encoder does not start (`error` tells why): the score is then not read at all.
std::optional<PlayerResult> RenderSound(PlayerState& s, int scoreFd, int echoFd, const OutputTarget& target,
                                        const Options& options, std::string& error) {
  std::unique_ptr<SoundFileSink> sink =
      OpenSoundFileSink(target.Fd(), target.Seekable(), options.outputFormat->sound->encoding, options.sampleRate,
                        error);
  if (!sink) return std::nullopt;
  SynthDevice synth(*sink, options.sampleRate, options.volumePercent);
  NoKeyboard keys;
  PlayerResult result = RunPlayer(s, scoreFd, echoFd, Platform{&synth, &keys}, PlayerConfig{.quietEcho = options.quiet, .passes = options.passes});
  std::string closeError = sink->Close();
  if (error.empty()) error = closeError;
  return result;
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
  std::string error;
  std::optional<PlayerResult> rendered;
  {
    // A score typed on the terminal is read as in play: Enter ends a line with CR.
    ScoreTerminal typing(scoreFd);
    rendered = options.outputFormat->kind == OutputKind::Export
                   ? RenderExport(s, scoreFd, echoFd, target.Fd(), *MakeExporter(options), rendering, error)
                   : RenderSound(s, scoreFd, echoFd, target, rendering, error);
  }
  PlayerResult result = rendered.value_or(PlayerResult{kExitCannotCreate, 0});
  if (!rendered) {
    target.Abandon();
    std::fprintf(stderr, "spieluhr: cannot create '%s': %s\n", options.outputPath.c_str(), error.c_str());
  } else if (result.signal != 0) {
    target.Abandon();
  } else if (!error.empty() || !target.Commit()) {
    if (error.empty()) error = std::strerror(errno);
    target.Abandon();
    std::fprintf(stderr, "spieluhr: cannot write '%s': %s\n", options.outputPath.c_str(), error.c_str());
    result.exitCode = kExitWriteFailed;
  }
  RegisterTemporaryFile("");
  return result;
}

}  // namespace

PlayerResult RenderScore(PlayerState& s, int scoreFd, int echoFd, const Options& options) {
  // A signal stops the renderer at its next block or wait, so that the temporary can go: the
  // handlers must be in place before the temporary exists.
  InstallSignalHandlers(false);
  // Past the file size limit a write fails with EFBIG and is told like a full disk.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  PlayerResult result = RenderToTarget(s, scoreFd, echoFd, options);
  sigaction(SIGXFSZ, &previous, nullptr);
  RemoveSignalHandlers();
  return result;
}

}  // namespace spieluhr
