// Feeds arbitrary bytes as the score, and a few of them as keys at virtual times,
// through the whole player on the recording device, and holds every run against
// the plain model of the notation: the exact echo, the timeline, the keys, the
// work done, the exit code, and what the player told its listeners (every note
// and rest at its time, and why the tune ended).
//
// A score whose tune is short enough is also rendered to WAV, as -o does it, and
// the file must be a valid mono 16-bit WAV with exactly the frames of its timeline;
// the picture, ABC, RTTTL, LilyPond, MusicXML and score exporters follow the run and must hand over a whole file.
//
// Input layout: byte 0 gives the number of keys (its low two bits), the WAV
// written as a stream instead of a seekable file (bit 2), the sample rate
// (bit 3: 11025 instead of 8000 Hz) and the ABC barred in 3/4 (bit 4); each key is three bytes, its time in ms
// (little-endian 16 bits) and its code (3, Ctrl-C, is the break key); the rest
// is the score.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/render.h"
#include "app/score_export.h"
#include "export/abc_export.h"
#include "export/lilypond_export.h"
#include "export/musicxml_export.h"
#include "export/rtttl_export.h"
#include "export/svg_export.h"
#include "output/sound_file_sink.h"
#include "player/player.h"
#include "synth/synth_device.h"
#include "tests/fakes/recording_device.h"
#include "tests/model/score_model.h"

namespace {

using spieluhr::model::ModelKey;
using spieluhr::model::ModelRun;

constexpr uint8_t kBreakByte = 3;
constexpr uint8_t kStreamedWavBit = 4;
constexpr uint8_t kOtherRateBit = 8;
// Longer tunes are not rendered, to keep the fuzzer fast.
constexpr uint64_t kLongestRenderedMs = 2000;

[[noreturn]] void Fail(const char* what, std::string_view score, const std::string& detail = {}) {
  std::fprintf(stderr, "invariant broken: %s (score of %zu bytes)\n%s\n", what, score.size(), detail.c_str());
  std::abort();
}

void Check(bool holds, const char* what, std::string_view score) {
  if (!holds) Fail(what, score);
}

// The details are put together only when the check fails.
template <typename Detail>
void Check(bool holds, const char* what, std::string_view score, Detail detail) {
  if (!holds) Fail(what, score, detail());
}

std::string Printable(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out;
}

int ScratchFile(const char* name) {
  int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) Fail("memfd_create failed", {});
  return fd;
}

void Replace(int fd, std::string_view bytes) {
  if (ftruncate(fd, 0) != 0) Fail("ftruncate failed", bytes);
  if (pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) Fail("pwrite failed", bytes);
  if (lseek(fd, 0, SEEK_SET) != 0) Fail("lseek failed", bytes);
}

std::string Contents(int fd) {
  std::string bytes(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)), '\0');
  if (pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) Fail("pread failed", {});
  return bytes;
}

uint32_t Le32(std::string_view bytes, std::size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

uint16_t Le16(std::string_view bytes, std::size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

// The frames of a mono 16-bit PCM WAV at `rate`; a streamed WAV has "as long as it lasts" sizes.
uint64_t WavFrames(std::string_view wav, uint32_t rate, bool streamed, std::string_view score) {
  auto require = [&](bool holds, const char* what) {
    Check(holds, what, score, [&] { return "WAV of " + std::to_string(wav.size()) + " bytes"; });
  };
  require(wav.size() >= 12 && wav.substr(0, 4) == "RIFF" && wav.substr(8, 4) == "WAVE", "WAV: no RIFF WAVE header");
  require(Le32(wav, 4) == (streamed ? 0xFFFFFFFFu : wav.size() - 8), "WAV: RIFF size");
  bool haveFormat = false;
  uint64_t dataBytes = 0;
  bool haveData = false;
  std::size_t at = 12;
  while (at < wav.size()) {
    require(at + 8 <= wav.size(), "WAV: a chunk header is cut off");
    std::string_view id = wav.substr(at, 4);
    uint64_t chunk = Le32(wav, at + 4);
    if (id == "fmt ") {
      require(chunk >= 16 && at + 8 + chunk <= wav.size(), "WAV: format chunk size");
      uint16_t tag = Le16(wav, at + 8);
      require(tag == 1 || tag == 0xFFFE, "WAV: not PCM");
      require(Le16(wav, at + 10) == 1, "WAV: not mono");
      require(Le32(wav, at + 12) == rate, "WAV: sample rate");
      require(Le32(wav, at + 16) == rate * 2 && Le16(wav, at + 20) == 2 && Le16(wav, at + 22) == 16,
              "WAV: not 16 bits per frame");
      haveFormat = true;
    } else if (id == "data") {
      require(haveFormat && !haveData, "WAV: data before the format, or twice");
      if (streamed) {
        require(chunk == 0xFFFFFFFFu, "WAV: streamed data size");
        chunk = wav.size() - at - 8;
      }
      require(at + 8 + chunk <= wav.size(), "WAV: data chunk runs past the end");
      dataBytes = chunk;
      haveData = true;
    }
    at += 8 + chunk + (chunk & 1);
  }
  require(at == wav.size(), "WAV: chunks do not end with the file");
  require(haveData && dataBytes % 2 == 0, "WAV: no whole frames of data");
  return dataBytes / 2;
}

// The WAV renderer has no keyboard, so its timeline is the model's without keys.
void CheckWav(std::string_view score, uint8_t flags, int scoreFd, int echoFd) {
  ModelRun expected = spieluhr::model::RunScoreModel(score);
  if (expected.endMs > kLongestRenderedMs) return;
  static spieluhr::PlayerState state;
  static const std::string folder = [] {
    char name[] = "/tmp/score-fuzzer-XXXXXX";
    if (mkdtemp(name) == nullptr) Fail("mkdtemp failed", {});
    return std::string(name);
  }();
  static const int wavFd = ScratchFile("wav");

  uint32_t rate = flags & kOtherRateBit ? 11025 : 8000;
  bool streamed = flags & kStreamedWavBit;
  Replace(scoreFd, score);
  Replace(echoFd, {});
  spieluhr::PlayerResult result;
  std::string wav;
  if (streamed) {
    // What -o does for a pipe: the sink that cannot go back to the header.
    Replace(wavFd, {});
    std::string error;
    auto sink = spieluhr::OpenSoundFileSink(wavFd, false, spieluhr::SoundFileFormat::Wav, rate, error);
    spieluhr::SynthDevice synth(*sink, rate);
    spieluhr::NoKeyboard keys;
    result = spieluhr::RunPlayer(state, scoreFd, echoFd, spieluhr::Platform{&synth, &keys});
    Check(sink->Close().empty(), "streamed WAV: closing failed", score);
    Check(synth.FramesWritten() == expected.endMs * rate / 1000, "streamed WAV: synthesizer frames", score);
    wav = Contents(wavFd);
  } else {
    spieluhr::Options options;
    options.outputPath = folder + "/tune.wav";
    options.outputFormat = spieluhr::OutputFormatNamed("wav");
    options.sampleRate = rate;
    // libFuzzer's timeout alarm is SIGALRM, which the renderer takes for a signal that ends the program
    // (and any thread may take it): the timer stands still while a tune renders, which its length bounds.
    itimerval stopped{};
    itimerval timeout{};
    setitimer(ITIMER_REAL, &stopped, &timeout);
    // A signal would end the fuzzer here; none comes with the timer stopped.
    result.exitCode = spieluhr::RenderScore(state, scoreFd, echoFd, options);
    setitimer(ITIMER_REAL, &timeout, nullptr);
    int fd = open(options.outputPath.c_str(), O_RDONLY | O_CLOEXEC);
    Check(fd >= 0, "WAV: no file under the name", score);
    wav = Contents(fd);
    close(fd);
  }
  Check(result.signal == 0 && result.exitCode == expected.exitCode, "WAV rendering: exit code", score,
        [&] { return std::to_string(result.exitCode); });
  Check(Contents(echoFd) == spieluhr::model::ExpectedEcho(score, expected), "WAV rendering: echo", score);
  uint64_t frames = WavFrames(wav, rate, streamed, score);
  Check(frames == expected.endMs * rate / 1000, "WAV: frames against the timeline", score, [&] {
    return std::to_string(frames) + " frames for " + std::to_string(expected.endMs) + " ms at " + std::to_string(rate);
  });
}

// What the player tells its listeners, kept for comparing with the model.
class EventLog final : public spieluhr::PlayListener {
 public:
  void Note(const spieluhr::NoteEvent& note) override {
    // Only a note of some pitch sounds a tone; a note of pitch 0 waits like a rest.
    if (note.frequency != spieluhr::kRest) tones.push_back({note.atMs, note.frequency, note.durationMs});
    waitedMs += note.durationMs;
  }
  void Rest(const spieluhr::NoteEvent& rest) override { waitedMs += rest.durationMs; }
  void Ended(const spieluhr::EndEvent& end) override {
    ++ends;
    reason = end.reason;
    endMs = end.atMs;
  }

  std::vector<spieluhr::model::ModelTone> tones;
  uint64_t waitedMs = 0;
  int ends = 0;
  spieluhr::EndReason reason = spieluhr::EndReason::ScoreEnd;
  uint64_t endMs = 0;
};

spieluhr::EndReason ReasonOf(spieluhr::model::ModelEnd end) {
  using spieluhr::EndReason;
  using spieluhr::model::ModelEnd;
  switch (end) {
    case ModelEnd::EndOfInput:
      return EndReason::ScoreEnd;
    case ModelEnd::EndCommand:
      return EndReason::EndCommand;
    case ModelEnd::WrongChar:
      return EndReason::WrongCharacter;
    case ModelEnd::StopValue:
      return EndReason::StopNote;
    case ModelEnd::EndKey:
      return EndReason::EndKey;
    case ModelEnd::KeyAbort:
      return EndReason::KeySignatureAbort;
    case ModelEnd::BreakKey:
      return EndReason::BreakKey;
  }
  return EndReason::ReadError;
}

void CheckEvents(const EventLog& log, const spieluhr::model::ModelRun& expected, std::string_view score) {
  Check(log.ends == 1, "the end was not told exactly once", score);
  Check(log.reason == ReasonOf(expected.end), "end reason", score,
        [&] { return std::to_string(static_cast<int>(log.reason)); });
  Check(log.tones.size() == expected.tones.size(), "number of notes told", score);
  for (std::size_t i = 0; i < log.tones.size(); ++i) {
    const auto& got = log.tones[i];
    const auto& want = expected.tones[i];
    Check(got.startMs == want.startMs && got.hz == want.hz && got.lengthMs == want.lengthMs, "note told", score);
  }
  // The tune's time ends where the notes and rests told end; the closing pause (all keys but the
  // break key and the abort end with it) is no part of the tune.
  Check(log.endMs == log.waitedMs, "the end told at another time than the notes add up to", score);
  bool paused =
      expected.end != spieluhr::model::ModelEnd::BreakKey && expected.end != spieluhr::model::ModelEnd::KeyAbort;
  Check(log.endMs + (paused ? 50 : 0) == expected.endMs, "the end told against the model's time", score,
        [&] { return std::to_string(log.endMs) + " against " + std::to_string(expected.endMs); });
}

// Each exporter's file, for a tune short enough to be looked at, ends as its format ends a file.
constexpr int kExporters = 6;

void CheckExports(spieluhr::Exporter* exporters[kExporters], uint64_t tuneMs, std::string_view score) {
  constexpr uint64_t kLongestTuneMs = 600000;
  if (tuneMs > kLongestTuneMs) return;
  const char* endings[kExporters] = {"</svg>\n", "|]\n", "\n", "\\layout { }\n}\n", "</score-partwise>\n", "%E\r\n"};
  for (int i = 0; i < kExporters; ++i) {
    std::vector<std::string> warnings;
    std::string file = exporters[i]->Finish(warnings);
    Check(file.size() >= std::string_view(endings[i]).size() &&
              file.compare(file.size() - std::string_view(endings[i]).size(), std::string::npos, endings[i]) == 0,
          "an exported file does not end as its format does", score, [&] { return file.substr(0, 400); });
  }
}

void CheckRun(const uint8_t* data, std::size_t size) {
  static const int scoreFd = ScratchFile("score");
  static const int echoFd = ScratchFile("echo");
  static spieluhr::PlayerState state;

  std::size_t keyCount = size > 0 ? data[0] & 3u : 0;
  std::size_t offset = size > 0 ? 1 : 0;
  std::vector<spieluhr::ScriptedKey> keys;
  std::vector<ModelKey> modelKeys;
  for (std::size_t k = 0; k < keyCount && offset + 3 <= size; ++k, offset += 3) {
    uint64_t atMs = data[offset] | static_cast<uint64_t>(data[offset + 1]) << 8;
    int code = data[offset + 2] == kBreakByte ? spieluhr::kBreakKey : data[offset + 2];
    keys.push_back({atMs, code});
    modelKeys.push_back({atMs, code == spieluhr::kBreakKey ? spieluhr::model::kModelBreakKey : code});
  }
  std::string_view score(reinterpret_cast<const char*>(data) + offset, size - offset);

  Replace(scoreFd, score);
  Replace(echoFd, {});
  spieluhr::RecordingDevice device(keys);
  EventLog log;
  spieluhr::SvgExporter svg(spieluhr::ExportOptions{"fuzz.txt", "fuzz.svg", "", ""});
  spieluhr::AbcExporter abc(
      spieluhr::ExportOptions{"fuzz.txt", "fuzz.abc", size > 0 && (data[0] & 16) ? "3/4" : "", ""});
  spieluhr::RtttlExporter rtttl(spieluhr::ExportOptions{"fuzz.txt", "fuzz.rtttl", "", ""});
  spieluhr::LilyPondExporter ly(
      spieluhr::ExportOptions{"fuzz.txt", "fuzz.ly", size > 0 && (data[0] & 32) ? "5/8" : "", ""});
  spieluhr::MusicXmlExporter xml(
      spieluhr::ExportOptions{"fuzz.txt", "fuzz.musicxml", size > 0 && (data[0] & 16) ? "3/4" : "", ""});
  std::unique_ptr<spieluhr::Exporter> written = spieluhr::ScoreExportFormat().make(
      spieluhr::ExportOptions{"fuzz.txt", "fuzz.score.txt", size > 0 && (data[0] & 32) ? "5/8" : "", ""});
  spieluhr::PlayerResult result =
      spieluhr::RunPlayer(state, scoreFd, echoFd, device.AsPlatform(),
                          spieluhr::PlayerConfig{.listeners = {&log, &svg, &abc, &rtttl, &ly, &xml, written.get()}});
  std::string echo = Contents(echoFd);
  ModelRun expected = spieluhr::model::RunScoreModel(score, modelKeys, true);

  Check(result.signal == 0, "the run ended by a signal", score);
  Check(result.exitCode == 0 || result.exitCode == 255, "exit code outside 0 and 255", score,
        [&] { return std::to_string(result.exitCode); });
  Check(result.exitCode == expected.exitCode, "exit code", score,
        [&] { return std::to_string(result.exitCode) + " instead of " + std::to_string(expected.exitCode); });
  std::string expectedEcho = spieluhr::model::ExpectedEcho(score, expected);
  Check(echo == expectedEcho, "echo", score, [&] {
    return "score:    " + Printable(score) + "\necho:     " + Printable(echo) +
           "\nexpected: " + Printable(expectedEcho);
  });
  Check(state.loopPasses <= state.input.bytesRead + 1, "loop passes exceed the bytes read plus one", score, [&] {
    return std::to_string(state.loopPasses) + " passes, " + std::to_string(state.input.bytesRead) + " bytes";
  });
  Check(state.loopPasses == expected.loopPasses, "loop passes", score,
        [&] { return std::to_string(state.loopPasses) + " instead of " + std::to_string(expected.loopPasses); });
  Check(state.input.bytesRead >= expected.consumed && state.input.bytesRead <= score.size(),
        "bytes read outside what was taken and what was there", score);

  Check(device.waits == expected.waits, "waits", score);
  Check(device.tones.size() == expected.tones.size(), "number of tones", score,
        [&] { return std::to_string(device.tones.size()) + " instead of " + std::to_string(expected.tones.size()); });
  for (std::size_t i = 0; i < device.tones.size(); ++i) {
    const auto& got = device.tones[i];
    const auto& want = expected.tones[i];
    Check(got.startMs == want.startMs && got.hz == want.hz && got.lengthMs == want.lengthMs, "tone", score, [&] {
      return "tone " + std::to_string(i) + ": " + std::to_string(got.hz) + " Hz at " + std::to_string(got.startMs) +
             " for " + std::to_string(got.lengthMs) + ", expected " + std::to_string(want.hz) + " Hz at " +
             std::to_string(want.startMs) + " for " + std::to_string(want.lengthMs);
    });
  }
  Check(device.nowMs == expected.endMs, "virtual time at the end", score);
  Check(device.finishCalls == 1 && !device.sounding, "the device was not finished silent exactly once", score);
  CheckEvents(log, expected, score);
  spieluhr::Exporter* exporters[kExporters] = {&svg, &abc, &rtttl, &ly, &xml, written.get()};
  CheckExports(exporters, log.endMs, score);

  CheckWav(score, size > 0 ? data[0] : 0, scoreFd, echoFd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  try {
    CheckRun(data, size);
  } catch (...) {
    Fail("an exception escaped", {});
  }
  return 0;
}
