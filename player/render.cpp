/*
 * Renders a score into a file: RenderScore opens the target, runs the player once with either a
 * MIDI writer or a synthesiser that feeds an encoder, then commits or abandons the target. The
 * MIDI bytes are written in one go after the run, while the synthesiser works on a sink opened on
 * the target beforehand. Both paths report failure through one error string, and an empty one
 * means that the target may be committed.
 */
#include "player/render.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/item_watcher.h"
#include "platform/midi_writer.h"
#include "platform/output_target.h"
#include "platform/signals.h"
#include "platform/sound_file_sink.h"
#include "platform/synth_device.h"
#include "score/program_end.h"

namespace spieluhr {

namespace {

// A carriage return is blank only together with the line feed after it; alone it counts as text.
// The caller must keep `at` inside the echo.
bool IsBlank(std::string_view echo, std::size_t at) {
  return echo[at] == ' ' || (echo[at] == '\r' && at + 1 < echo.size() && echo[at + 1] == '\n');
}

std::size_t SkipBlanks(std::string_view echo, std::size_t at) {
  while (at < echo.size() && IsBlank(echo, at)) at += echo[at] == ' ' ? 1 : 2;
  return at;
}

// Collects the echo of each item and hands the text lines to the MIDI file at the time they are shown.
class TextLineCollector final : public EchoListener {
 public:
  TextLineCollector(const PlayerState& s, MidiWriter& midi) : state_(s), midi_(midi) {}

  void EchoWritten(std::string_view bytes) override { pending_.append(bytes); }

  // The last byte of the echo is the first character of the next item, unless the score has ended.
  void AfterItem() {
    // With "%Trio\r\nc" pending and CurrentChar 'c', the item is "%Trio\r\n" and the "c" stays
    // behind for the next call.
    bool nextStarted = state_.CurrentChar != ' ' && !pending_.empty();
    std::string_view item(pending_.data(), pending_.size() - (nextStarted ? 1 : 0));
    std::string text;
    if (TextLineOfItem(item, text)) midi_.AddText(text);
    // The item is a view into pending_, so the erase has to come after its last use as text.
    pending_.erase(0, item.size());
  }

 private:
  const PlayerState& state_;
  MidiWriter& midi_;
  // Echo not yet assigned to a finished item; after AfterItem at most one byte is left in it.
  std::string pending_;
};

bool WriteAll(int fd, const std::vector<uint8_t>& bytes, std::string& error) {
  const uint8_t* data = bytes.data();
  std::size_t size = bytes.size();
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    // Interrupted before anything was written, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so a full device is reported in its place.
      error = std::strerror(n < 0 ? errno : ENOSPC);
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

PlayerResult RenderMidi(PlayerState& s, int scoreFd, int echoFd, int fileFd, std::string& error) {
  MidiWriter midi;
  TextLineCollector texts(s, midi);
  ItemWatcher watcher([&] { texts.AfterItem(); });
  s.output.listener = &texts;
  PlayerResult result = RunPlayer(s, scoreFd, echoFd, Platform{&midi, &watcher});
  // The collector dies with this function while the state lives on, so the pointer must not stay
  // behind.
  s.output.listener = nullptr;
  // RenderScore abandons the target after a signal, so writing the bytes would be wasted.
  if (result.signal != 0) return result;
  // A failure is passed on through `error`, which RenderScore looks at before it commits.
  WriteAll(fileFd, midi.FileBytes(), error);
  if (midi.NotesLeftOut() > 0) {
    std::fprintf(stderr, "spieluhr: %llu note%s above the highest MIDI key left out\n",
                 static_cast<unsigned long long>(midi.NotesLeftOut()), midi.NotesLeftOut() == 1 ? "" : "s");
  }
  return result;
}

SoundFileFormat SoundFormatOf(OutputFormat format) {
  switch (format) {
    case OutputFormat::Flac: return SoundFileFormat::Flac;
    case OutputFormat::Ogg: return SoundFileFormat::Ogg;
    // MIDI does not come this way, because RenderScore sends it to RenderMidi.
    default: return SoundFileFormat::Wav;
  }
}

// Nothing when the encoder does not start (`error` tells why): the score is then not read at all.
std::optional<PlayerResult> RenderSound(PlayerState& s, int scoreFd, int echoFd, const OutputTarget& target,
                                        const Options& options, std::string& error) {
  std::unique_ptr<SoundFileSink> sink =
      OpenSoundFileSink(target.Fd(), target.Seekable(), SoundFormatOf(options.outputFormat), options.sampleRate,
                        error);
  if (!sink) return std::nullopt;
  SynthDevice synth(*sink, options.sampleRate, options.volumePercent);
  NoKeyboard keys;
  PlayerResult result = RunPlayer(s, scoreFd, echoFd, Platform{&synth, &keys});
  std::string closeError = sink->Close();
  // Closing can fail too, but an earlier error is the one kept.
  if (error.empty()) error = closeError;
  return result;
}

}  // namespace

// Gives the text of an item that is a text line: "% Menuett\r\n" yields "Menuett", while "%D4" is
// a command and yields false. On true the text is never empty, since it starts at a character that
// is not blank.
bool TextLineOfItem(std::string_view itemEcho, std::string& text) {
  std::size_t at = SkipBlanks(itemEcho, 0);
  if (at >= itemEcho.size() || (itemEcho[at] != '%' && itemEcho[at] != '&')) return false;
  at = SkipBlanks(itemEcho, at + 1);
  if (at >= itemEcho.size()) return false;
  if (std::strchr("EeHhDdBb#", itemEcho[at]) != nullptr) return false;
  std::size_t end = itemEcho.find("\r\n", at);
  text = std::string(itemEcho.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
  return true;
}

PlayerResult RenderScore(PlayerState& s, int scoreFd, int echoFd, const Options& options) {
  // A signal stops the renderer at its next block or wait, so that the temporary can go: the
  // handlers must be in place before the temporary exists.
  InstallSignalHandlers(false);
  OutputTarget target;
  if (!target.Open(options.outputPath)) {
    // Saved first, because removing the handlers may change errno.
    int error = errno;
    RemoveSignalHandlers();
    std::fprintf(stderr, "spieluhr: cannot create '%s': %s\n", options.outputPath.c_str(), std::strerror(error));
    return PlayerResult{kExitCannotCreate, 0};
  }
  std::string error;
  std::optional<PlayerResult> rendered = options.outputFormat == OutputFormat::Midi
                                             ? RenderMidi(s, scoreFd, echoFd, target.Fd(), error)
                                             : RenderSound(s, scoreFd, echoFd, target, options, error);
  if (!rendered) {
    RemoveSignalHandlers();
    target.Abandon();
    std::fprintf(stderr, "spieluhr: cannot create '%s': %s\n", options.outputPath.c_str(), error.c_str());
    return PlayerResult{kExitCannotCreate, 0};
  }
  RemoveSignalHandlers();
  PlayerResult result = *rendered;
  // An end by signal goes before any write error: no message is printed, and the caller gets the
  // signal.
  if (result.signal != 0) {
    target.Abandon();
    return result;
  }
  // Only an error stops the commit; a nonzero exit code from the run alone does not.
  if (error.empty() && !target.Commit()) error = std::strerror(errno);
  if (!error.empty()) {
    target.Abandon();
    std::fprintf(stderr, "spieluhr: cannot write '%s': %s\n", options.outputPath.c_str(), error.c_str());
    result.exitCode = kExitWriteFailed;
  }
  return result;
}

}  // namespace spieluhr
