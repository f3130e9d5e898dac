/*
 * Plays 16-bit mono samples through an ALSA PCM and reports which of a machine's PCMs can be
 * opened. OpenAlsaDevice sets up a non-blocking PCM and hands it to an AlsaSink, which owns the
 * handle from then on and takes what the synthesizer in AlsaDevice renders. The sink waits for
 * room apart from the write, so that a stop request is noticed in between. Once the PCM fails
 * beyond recovery, the sink drops the samples but still keeps their time. The checks open PCMs
 * through the same function as playing and walk ALSA's configuration to tell where the default PCM
 * leads.
 */
#include "platform/alsa_device.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/deadline_clock.h"
#include "platform/devices.h"
#include "score/cancel.h"

namespace spieluhr {

namespace {

// The device gives up when it takes no sample for this long.
constexpr int kStallTimeoutMs = 5000;

void DiscardAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

// CheckDefaultPcm and CheckAlsa cut this text after its first ": " to drop the PCM's name, so the
// prefix must keep that form.
std::string PcmError(const std::string& name, const char* what, int error) {
  return "ALSA PCM '" + name + "': " + what + ": " + snd_strerror(error);
}

}  // namespace

void QuietAlsaLibrary() { snd_lib_error_set_handler(DiscardAlsaMessage); }

// Rounds 10 ms of frames to the nearest power of two, a tie going up. At 48000 Hz, 480 lies
// between 256 and 512 and gives 512; at 32000 Hz, 320 gives 256.
uint32_t AlsaPeriodFrames(uint32_t rate) {
  const uint32_t tenMs = rate / 100;
  uint32_t frames = 1;
  while (frames * 2 <= tenMs) frames *= 2;
  return tenMs - frames < frames * 2 - tenMs ? frames : frames * 2;
}

AlsaSink::AlsaSink(snd_pcm_t* pcm, std::string name, uint32_t rate, uint32_t bufferFrames, uint32_t periodFrames)
    : pcm_(pcm), name_(std::move(name)), rate_(rate), bufferFrames_(bufferFrames), periodFrames_(periodFrames) {}

// Closing does not play out what is still queued; Drain has to run before for the last samples to
// be heard.
AlsaSink::~AlsaSink() { snd_pcm_close(pcm_); }

// Starts the clock of silent playing: WriteFrames counts the frames dropped from here on and
// sleeps until they would have been played.
void AlsaSink::Fail(const char* what, int error) {
  failed_ = true;
  failedFrames_ = 0;
  failedSinceNs_ = MonotonicNowNs();
  std::fprintf(stderr, "spieluhr: %s; playing on silently\n", PcmError(name_, what, error).c_str());
}

uint32_t AlsaSink::DelayMs() {
  snd_pcm_sframes_t frames = 0;
  // The delay can be negative after an underrun; that, an error and a failed sink all count as
  // nothing queued.
  if (failed_ || snd_pcm_delay(pcm_, &frames) < 0 || frames < 0) return 0;
  // Multiplied in 64 bits before dividing: 4096 frames at 48000 Hz make 85 ms.
  return static_cast<uint32_t>(static_cast<uint64_t>(frames) * 1000 / rate_);
}

void AlsaSink::WaitUntilWritable() {
  int ready = snd_pcm_wait(pcm_, kStallTimeoutMs);
  // Comes before the result is judged, so that a stop that cuts the wait short ends playing and is
  // not told as a fault of the device.
  ThrowIfStopRequested();
  if (ready == 0) {
    // The wait returns 0 only when the time ran out, which carries no error code of its own, so
    // one is supplied for the message.
    Fail("waiting for room in the buffer", -ETIMEDOUT);
  } else if (ready < 0 && snd_pcm_recover(pcm_, ready, 1) < 0) {
    Fail("waiting for room in the buffer", ready);
  }
}

void AlsaSink::WriteFrames(const int16_t* frames, std::size_t count) {
  while (count > 0 && !failed_) {
    // The PCM may take fewer frames than offered. With one channel a frame is one sample, so the
    // pointer moves on by the same number as the count falls.
    snd_pcm_sframes_t written = snd_pcm_writei(pcm_, frames, count);
    if (written >= 0) {
      frames += written;
      count -= static_cast<std::size_t>(written);
    } else if (written == -EAGAIN) {
      // The buffer is full. After the wait the loop tries the same frames again, or ends if the
      // wait set failed_.
      WaitUntilWritable();
    } else if (written == -EINTR) {
      ThrowIfStopRequested();
    } else {
      // An underrun (a terminal waiting for a typed line starves the device) or a suspend:
      // the stream is prepared again and the same frames are written once more.
      int error = static_cast<int>(written);
      if (snd_pcm_recover(pcm_, error, 1) < 0) Fail("writing samples", error);
    }
  }
  if (failed_ && count > 0) {
    failedFrames_ += count;
    // The deadline is reckoned from the moment of failure and the total dropped, so rounding and
    // late wake-ups do not add up: 24000 frames at 48000 Hz end 500 ms after it. Without the sleep
    // the tune would rush through.
    SleepUntilNs(failedSinceNs_ + static_cast<int64_t>(failedFrames_ * 1'000'000'000 / rate_));
  }
}

void AlsaSink::Drain() {
  if (failed_) return;
  if (StopRequested()) {
    snd_pcm_drop(pcm_);
    return;
  }
  // On a non-blocking handle snd_pcm_drain returns at once with -EAGAIN, so the handle blocks
  // until the queue has been played.
  snd_pcm_nonblock(pcm_, 0);
  int error = snd_pcm_drain(pcm_);
  // -EPIPE is an underrun: the queue ran empty, which is what draining waits for anyway.
  if (error < 0 && error != -EPIPE) {
    std::fprintf(stderr, "spieluhr: %s\n", PcmError(name_, "playing out the last samples", error).c_str());
  }
  snd_pcm_nonblock(pcm_, 1);
}

void AlsaSink::DropQueued() {
  if (failed_) return;
  snd_pcm_drop(pcm_);
  // Dropping stops the stream, and it takes no samples again until it is prepared.
  snd_pcm_prepare(pcm_);
}

// The synthesizer is built on *sink_, so sink_ must be declared before synth_ in the class:
// members are initialized in the order of declaration.
AlsaDevice::AlsaDevice(std::unique_ptr<AlsaSink> sink, uint32_t rate, int volumePercent)
    : sink_(std::move(sink)), synth_(*sink_, rate, volumePercent) {}

std::unique_ptr<AlsaDevice> OpenAlsaDevice(const std::string& name, uint32_t rate, int volumePercent,
                                           std::string& why) {
  QuietAlsaLibrary();
  snd_pcm_t* pcm = nullptr;
  // Non-blocking from the start: a PCM in use is refused instead of waited for, and a write to a
  // full buffer returns -EAGAIN, which WriteFrames relies on.
  int error = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (error < 0) {
    why = PcmError(name, "cannot open it", error);
    return nullptr;
  }
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_sw_params_t* sw = nullptr;
  // Both blocks lie on this function's stack and need no free, but must not be used after it
  // returns.
  snd_pcm_hw_params_alloca(&hw);
  snd_pcm_sw_params_alloca(&sw);
  snd_pcm_uframes_t periodFrames = AlsaPeriodFrames(rate);
  // Only a wish: the "near" calls may change both sizes. They are read back once the hardware
  // settings are in force, so the start threshold and wake-up size follow the period granted.
  snd_pcm_uframes_t bufferFrames = periodFrames * kAlsaPeriodsPerBuffer;
  // Lets the settings below form one chain that stops at the first refusal, with `why` naming that
  // step.
  auto refused = [&](int result, const char* what) {
    if (result >= 0) return false;
    why = PcmError(name, what, result);
    return true;
  };
  // PipeWire's graph runs in power-of-two quanta; with periods of 480 frames its plugin was heard
  // to lose blocks of 256 frames, with 512 never. Started (or started again after an underrun)
  // with one period queued, it underran again at once on a busy machine and lost periods; with
  // two it did so only when the machine was overloaded, and a buffer of four periods underran
  // there too. Eight, started when four are queued, held. The closing pause alone is more than
  // four periods, so every tune starts.
  if (refused(snd_pcm_hw_params_any(pcm, hw), "it has no playback configuration") ||
      refused(snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED), "no interleaved writes") ||
      refused(snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16), "no 16-bit samples") ||
      refused(snd_pcm_hw_params_set_channels(pcm, hw, 1), "no single channel") ||
      refused(snd_pcm_hw_params_set_rate(pcm, hw, rate, 0), ("no rate of " + std::to_string(rate) + " Hz").c_str()) ||
      refused(snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &bufferFrames), "no buffer of about 85 ms") ||
      refused(snd_pcm_hw_params_set_period_size_near(pcm, hw, &periodFrames, nullptr), "no periods of about 10 ms") ||
      refused(snd_pcm_hw_params(pcm, hw), "the hardware settings are refused") ||
      refused(snd_pcm_hw_params_get_buffer_size(hw, &bufferFrames), "no buffer size") ||
      refused(snd_pcm_hw_params_get_period_size(hw, &periodFrames, nullptr), "no period size") ||
      refused(snd_pcm_sw_params_current(pcm, sw), "no software settings") ||
      refused(snd_pcm_sw_params_set_start_threshold(pcm, sw, periodFrames * kAlsaStartPeriods),
              "the start threshold is refused") ||
      refused(snd_pcm_sw_params_set_avail_min(pcm, sw, periodFrames), "the wake-up size is refused") ||
      refused(snd_pcm_sw_params(pcm, sw), "the software settings are refused") ||
      refused(snd_pcm_prepare(pcm), "it cannot be prepared")) {
    // No sink owns the handle yet, so it is closed here; past this point ~AlsaSink does it.
    snd_pcm_close(pcm);
    return nullptr;
  }
  return std::make_unique<AlsaDevice>(std::make_unique<AlsaSink>(pcm, name, rate, static_cast<uint32_t>(bufferFrames),
                                                                 static_cast<uint32_t>(periodFrames)),
                                      rate, volumePercent);
}

namespace {

constexpr const char* kDefaultPcm = "default";

OpenedDevice OpenAlsa(const std::string& pcm, const DeviceSettings& settings) {
  OpenedDevice opened;
  std::string why;
  opened.device = OpenAlsaDevice(pcm, settings.sampleRate, settings.volumePercent, why);
  if (!opened.device) opened.error = "alsa: " + why;
  return opened;
}

OpenedDevice ProbeAlsa(const DeviceSettings& settings) { return OpenAlsa(kDefaultPcm, settings); }

// How deep plug, rate or softvol chains are followed to what plays at their end.
constexpr int kPcmChainDepth = 8;

// A value may be text or a number, as a card is given by name or by index; both come back as text,
// and a missing key as an empty string.
std::string ConfigString(snd_config_t* node, const char* key) {
  snd_config_t* found = nullptr;
  const char* text = nullptr;
  if (snd_config_search(node, key, &found) < 0) return {};
  if (snd_config_get_string(found, &text) >= 0) return text;
  long number = 0;
  if (snd_config_get_integer(found, &number) >= 0) return std::to_string(number);
  return {};
}

// What a PCM plays to, and whether anyone can hear it.
struct PcmKind {
  std::string text;
  bool audible = true;
};

PcmKind DescribeDefinition(snd_config_t* definition, int depth);

// A slave is a PCM's name or a definition written in place.
PcmKind DescribeSlave(snd_config_t* definition, int depth) {
  snd_config_t* slave = nullptr;
  // The depth ends chains that lead back to themselves. An empty text tells the caller that no end
  // was found, and it then names the plugin instead.
  if (depth <= 0 || snd_config_search(definition, "slave.pcm", &slave) < 0) return {};
  const char* name = nullptr;
  if (snd_config_get_string(slave, &name) >= 0) {
    snd_config_t* named = nullptr;
    if (snd_config_search_definition(snd_config, "pcm", name, &named) < 0) return {};
    PcmKind kind = DescribeDefinition(named, depth - 1);
    // The search by name hands out a copy that the caller must free. A slave written in place
    // belongs to its parent definition and is not freed.
    snd_config_delete(named);
    return kind;
  }
  return DescribeDefinition(slave, depth - 1);
}

// Types that are an end in themselves are named at once; others are followed through their slave,
// so a plug over hw with card 0 becomes "card 0".
PcmKind DescribeDefinition(snd_config_t* definition, int depth) {
  std::string type = ConfigString(definition, "type");
  if (type == "pipewire") return {"PipeWire"};
  if (type == "pulse") return {"PulseAudio"};
  if (type == "hw") {
    std::string card = ConfigString(definition, "card");
    return {card.empty() ? "a sound card" : "card " + card};
  }
  if (type == "null") return {"ALSA's null PCM, which plays nothing", false};
  // The file plugin passes the samples on to its slave as well, so whether they are heard depends
  // on that slave.
  if (type == "file") return {"ALSA's file plugin", DescribeSlave(definition, depth).audible};
  PcmKind end = DescribeSlave(definition, depth);
  if (!end.text.empty()) return end;
  return {type.empty() ? std::string() : "ALSA's " + type + " plugin"};
}

PcmKind DescribeNamedPcm(const std::string& name) {
  QuietAlsaLibrary();
  snd_config_t* definition = nullptr;
  // snd_config is the library's global tree and is filled by the update, which therefore has to
  // come first.
  if (snd_config_update() < 0 || snd_config_search_definition(snd_config, "pcm", name.c_str(), &definition) < 0)
    return {};
  PcmKind kind = DescribeDefinition(definition, kPcmChainDepth);
  snd_config_delete(definition);
  return kind;
}

// "0 [PCH            ]: HDA-Intel - HDA Intel PCH": the card numbers and names the machine lists.
std::vector<std::pair<int, std::string>> ListCards(const Machine& machine) {
  std::vector<std::pair<int, std::string>> cards;
  std::ifstream file(machine.Path("/proc/asound/cards"));
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    int number = -1;
    // Each card has a second line with its long name, which has no leading number and "]: " and is
    // skipped. The example above gives 0 and "HDA Intel PCH".
    if (!(fields >> number) || line.find("]: ") == std::string::npos) continue;
    std::string description = line.substr(line.find("]: ") + 3);
    std::size_t dash = description.find(" - ");
    cards.emplace_back(number, dash == std::string::npos ? description : description.substr(dash + 3));
  }
  return cards;
}

// Opens `pcm` the way playing does, closing it again at once.
bool Opens(const std::string& pcm, const DeviceSettings& settings, std::string& why) {
  // The temporary device is destroyed as the function returns, and its sink closes the PCM.
  return OpenAlsaDevice(pcm, settings.sampleRate, settings.volumePercent, why) != nullptr;
}

// What the pulse plugin reads when it finds a server: until then the default PCM stays ALSA's own.
constexpr const char* kPulsePluginDefault = "/usr/share/alsa/pulse-alsa.conf";

DeviceCheck CheckDefaultPcm(const Machine& machine, const DeviceSettings& settings) {
  DeviceCheck check{"alsa", false, false, true, {}, {}};
  PcmKind kind = DescribeNamedPcm(kDefaultPcm);
  std::string what = "the default PCM" + (kind.text.empty() ? std::string() : " (" + kind.text + ")");
  std::string why;
  if (Opens(kDefaultPcm, settings, why)) {
    check.opens = true;
    // Opening is not enough here: the null PCM opens well and plays nothing.
    check.playsSound = kind.audible;
    check.state = what + " opens at " + std::to_string(settings.sampleRate) + " Hz";
    return check;
  }
  // Leaves the reason alone: "ALSA PCM 'default': cannot open it: ..." becomes "cannot open it:
  // ...".
  check.state = what + ": " + why.substr(why.find(": ") + 2);
  if (kind.text == "PipeWire") check.fix = "start PipeWire: systemctl --user start pipewire pipewire-pulse wireplumber";
  else if (kind.text == "PulseAudio")
    check.fix = "start PulseAudio: pulseaudio --start (its ALSA plugin is in libasound2-plugins)";
  else if (machine.Exists(kPulsePluginDefault))
    check.fix =
        "the pulse plugin takes the default PCM only while a PulseAudio server runs: pulseaudio --start, "
        "or with PipeWire: systemctl --user start pipewire pipewire-pulse wireplumber";
  return check;
}

// The default PCM, then every card the machine lists.
std::vector<DeviceCheck> CheckAlsa(const Machine& machine, const DeviceSettings& settings) {
  std::vector<DeviceCheck> checks{CheckDefaultPcm(machine, settings)};
  std::vector<std::pair<int, std::string>> cards = ListCards(machine);
  if (cards.empty()) {
    checks.push_back({"alsa:plughw:N", false, false, false, "no sound card found: /proc/asound/cards lists none", {}});
  }
  for (const auto& [number, cardName] : cards) {
    std::string pcm = "plughw:" + std::to_string(number);
    DeviceCheck check{"alsa:" + pcm, false, false, false, {}, {}};
    std::string why;
    // plughw leads straight to a card, so opening it counts as playing sound without a look at the
    // configuration.
    check.opens = check.playsSound = Opens(pcm, settings, why);
    std::string card = "card " + std::to_string(number) + " (" + cardName + ")";
    if (check.playsSound) {
      check.state = card + " opens at " + std::to_string(settings.sampleRate) + " Hz";
    } else {
      check.state = card + ": " + why.substr(why.find(": ") + 2);
      if (why.find("busy") != std::string::npos)
        check.fix = "another program or a sound server holds it: play through the default PCM (-d alsa)";
    }
    checks.push_back(check);
  }
  return checks;
}

}  // namespace

const DeviceDriver kAlsaDriver{"alsa", "PCM", kDefaultPcm, OpenAlsa, ProbeAlsa, CheckAlsa};

}  // namespace spieluhr
