#include "platform/pipewire_device.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/deadline_clock.h"
#include "platform/devices.h"
#include "platform/pipewire_library.h"
#include "score/cancel.h"
#include "score/program_end.h"

namespace spieluhr {

namespace {

// The graph is given up on when it takes no sample for this long.
constexpr int kStallTimeoutMs = 5000;
// How long one wait for the graph's next cycle sleeps at most.
constexpr int kCycleWaitMs = 100;
// What the server is waited for when the stream is connected, and for the last samples to be taken.
constexpr int kAnswerTimeoutMs = 2000;

// The library, which Connect loads before anything here calls it.
const PipeWireLibrary& PipeWire() {
  std::string loaded;
  return *LoadPipeWire(loaded);
}

// The threads PipeWire starts take no signal: every one goes to the player's thread, whose waits it cuts short.
class AllSignalsHeld {
 public:
  AllSignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before_);
  }
  ~AllSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  AllSignalsHeld(const AllSignalsHeld&) = delete;
  AllSignalsHeld& operator=(const AllSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

class LoopLock {
 public:
  explicit LoopLock(pw_thread_loop* loop) : loop_(loop) { PipeWire().pw_thread_loop_lock(loop_); }
  ~LoopLock() { PipeWire().pw_thread_loop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pw_thread_loop* loop_;
};

uint64_t FramesOfMs(uint32_t rate, uint32_t ms) { return static_cast<uint64_t>(rate) * ms / 1000; }

}  // namespace

struct PipeWireSink::Listener {
  pw_stream_events events{};
  spa_hook hook{};

  static void OnProcess(void* data) { static_cast<PipeWireSink*>(data)->Process(); }
  static void OnDrained(void* data) {
    auto* sink = static_cast<PipeWireSink*>(data);
    sink->drained_ = true;
    sink->Wake();
  }
  static void OnStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
    auto* sink = static_cast<PipeWireSink*>(data);
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) sink->broken_ = true;
    PipeWire().pw_thread_loop_signal(sink->loop_, false);
    sink->Wake();
  }
};

PipeWireSink::PipeWireSink(uint32_t rate) : rate_(rate), ring_(FramesOfMs(rate, kPipeWireQueueMs)) {}

PipeWireSink::~PipeWireSink() {
  if (loop_ != nullptr) PipeWire().pw_thread_loop_stop(loop_);
  if (stream_ != nullptr) PipeWire().pw_stream_destroy(stream_);
  if (core_ != nullptr) PipeWire().pw_core_disconnect(core_);
  if (context_ != nullptr) PipeWire().pw_context_destroy(context_);
  if (loop_ != nullptr) PipeWire().pw_thread_loop_destroy(loop_);
  if (wake_ >= 0) close(wake_);
}

bool PipeWireSink::Connect(std::string& why) {
  if (LoadPipeWire(why) == nullptr) return false;
  AllSignalsHeld held;
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  loop_ = PipeWire().pw_thread_loop_new("spieluhr", nullptr);
  if (wake_ < 0 || loop_ == nullptr) {
    why = std::string("cannot start its thread: ") + std::strerror(errno);
    return false;
  }
  // client-rt.conf, as PipeWire's own players take: the graph's thread in this program runs at real-time
  // priority where the system allows, so that a busy machine does not make it late for a cycle.
  context_ = PipeWire().pw_context_new(PipeWire().pw_thread_loop_get_loop(loop_),
                                       PipeWire().pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
  if (context_ == nullptr || PipeWire().pw_thread_loop_start(loop_) < 0) {
    why = std::string("cannot set up the library: ") + std::strerror(errno);
    return false;
  }
  LoopLock lock(loop_);
  core_ = PipeWire().pw_context_connect(context_, nullptr, 0);
  if (core_ == nullptr) {
    why = "no PipeWire server answers";
    return false;
  }
  const std::string rate = std::to_string(rate_);
  stream_ = PipeWire().pw_stream_new(core_, "spieluhr",
                                     PipeWire().pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY,
                                                                  "Playback", PW_KEY_MEDIA_ROLE, "Music",
                                                                  PW_KEY_APP_NAME, "spieluhr", PW_KEY_NODE_NAME,
                                                                  "spieluhr", PW_KEY_NODE_LATENCY, kPipeWireCycle,
                                                                  PW_KEY_NODE_RATE, ("1/" + rate).c_str(), nullptr));
  if (stream_ == nullptr) {
    why = std::string("cannot make a stream: ") + std::strerror(errno);
    return false;
  }
  listener_ = std::make_unique<Listener>();
  listener_->events.version = PW_VERSION_STREAM_EVENTS;
  listener_->events.process = Listener::OnProcess;
  listener_->events.drained = Listener::OnDrained;
  listener_->events.state_changed = Listener::OnStateChanged;
  PipeWire().pw_stream_add_listener(stream_, &listener_->hook, &listener_->events, this);

  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_S16;
  info.rate = rate_;
  info.channels = 1;
  info.position[0] = SPA_AUDIO_CHANNEL_MONO;
  uint8_t buffer[1024];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, buffer, sizeof buffer);
  const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
  auto flags =
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
  int error = PipeWire().pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1);
  if (error < 0) {
    why = std::string("cannot connect a stream: ") + std::strerror(-error);
    return false;
  }
  // The server's answer to the stream tells whether it will play: it is refused at once, or waits for a sink.
  timespec deadline{};
  PipeWire().pw_thread_loop_get_time(loop_, &deadline, static_cast<int64_t>(kAnswerTimeoutMs) * 1'000'000);
  pw_stream_state state;
  const char* streamError = nullptr;
  while ((state = PipeWire().pw_stream_get_state(stream_, &streamError)) == PW_STREAM_STATE_CONNECTING) {
    if (PipeWire().pw_thread_loop_timed_wait_full(loop_, &deadline) != 0) break;
  }
  if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
    why = std::string("the server refuses the stream") + (streamError ? std::string(": ") + streamError : "");
    return false;
  }
  return true;
}

void PipeWireSink::Wake() {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wake_, &one, sizeof one);
}

uint64_t PipeWireSink::Queued() const {
  uint64_t read = std::max(read_.load(std::memory_order_acquire), dropTo_.load(std::memory_order_acquire));
  uint64_t written = written_.load(std::memory_order_acquire);
  return written > read ? written - read : 0;
}

// The graph's thread, once a cycle: as many frames as the cycle asks for, from the ring.
void PipeWireSink::Process() {
  uint64_t read = std::max(read_.load(std::memory_order_relaxed), dropTo_.load(std::memory_order_acquire));
  const uint64_t written = written_.load(std::memory_order_acquire);
  const uint64_t queued = written - read;
  const bool draining = draining_.load(std::memory_order_acquire);
  if (draining && queued == 0) {
    // No buffer this cycle: the stream then tells when the graph has taken the last one.
    read_.store(read, std::memory_order_release);
    Wake();
    return;
  }
  pw_buffer* buffer = PipeWire().pw_stream_dequeue_buffer(stream_);
  if (buffer == nullptr) return;
  spa_data& out = buffer->buffer->datas[0];
  auto* frames = static_cast<int16_t*>(out.data);
  if (frames == nullptr) {
    PipeWire().pw_stream_queue_buffer(stream_, buffer);
    return;
  }
  uint64_t wanted = out.maxsize / sizeof(int16_t);
  if (buffer->requested > 0) wanted = std::min<uint64_t>(wanted, buffer->requested);
  bool playing = playing_.load(std::memory_order_relaxed);
  if (!playing && (queued >= FramesOfMs(rate_, kPipeWireLowWaterMs) || draining)) playing = true;
  uint64_t taken = 0;
  if (playing) {
    taken = std::min(wanted, queued);
    for (uint64_t i = 0; i < taken; ++i) frames[i] = ring_[(read + i) % ring_.size()];
    if (taken < wanted && !draining) {
      // The player is late: what is missing is silence now and comes whole when the queue is filled again.
      underruns_.fetch_add(1, std::memory_order_relaxed);
      playing = false;
    }
  }
  std::fill(frames + taken, frames + wanted, int16_t{0});
  playing_.store(playing, std::memory_order_relaxed);
  read_.store(read + taken, std::memory_order_release);
  out.chunk->offset = 0;
  out.chunk->stride = sizeof(int16_t);
  out.chunk->size = static_cast<uint32_t>(wanted * sizeof(int16_t));
  PipeWire().pw_stream_queue_buffer(stream_, buffer);
  Wake();
}

template <typename Ready>
bool PipeWireSink::WaitFor(Ready ready, int64_t giveUpNs) {
  sigset_t open;
  // As in every wait of the player: a signal held back between the look at the flag and ppoll cuts it short.
  pthread_sigmask(SIG_BLOCK, &StopSignals(), &open);
  uint64_t lastRead = read_.load(std::memory_order_acquire);
  int idleWaits = 0;
  bool alive = true;
  int64_t now = MonotonicNowNs();
  while (!ready() && now < giveUpNs && !StopRequested()) {
    if (broken_.load()) {
      alive = false;
      break;
    }
    pollfd wake{wake_, POLLIN, 0};
    timespec span{0, std::min<int64_t>(kCycleWaitMs * 1'000'000L, giveUpNs - now)};
    // Only waits that time out count towards a stall: a stop of the whole program (Ctrl-Z) is none.
    if (ppoll(&wake, 1, &span, &open) == 0) ++idleWaits;
    uint64_t count = 0;
    [[maybe_unused]] ssize_t n = read(wake_, &count, sizeof count);
    uint64_t taken = read_.load(std::memory_order_acquire);
    if (taken != lastRead) {
      lastRead = taken;
      idleWaits = 0;
    } else if (idleWaits * kCycleWaitMs >= kStallTimeoutMs) {
      alive = false;
      break;
    }
    now = MonotonicNowNs();
  }
  pthread_sigmask(SIG_SETMASK, &open, nullptr);
  ThrowIfStopRequested();
  return alive;
}

void PipeWireSink::Fail(const char* what) {
  failed_ = true;
  failedFrames_ = 0;
  failedSinceNs_ = MonotonicNowNs();
  std::fprintf(stderr, "spieluhr: PipeWire: %s; playing on silently\n", what);
}

void PipeWireSink::WriteFrames(const int16_t* frames, std::size_t count) {
  while (count > 0 && !failed_) {
    if (!WaitFor([&] {
          return written_.load(std::memory_order_relaxed) - read_.load(std::memory_order_acquire) < ring_.size();
        })) {
      Fail(broken_ ? "the stream broke off" : "the server took no sample for 5 s");
      break;
    }
    // Room is counted from where the graph's thread reads, which may still be short of a drop.
    const uint64_t written = written_.load(std::memory_order_relaxed);
    const auto room = static_cast<std::size_t>(ring_.size() - (written - read_.load(std::memory_order_acquire)));
    const std::size_t n = std::min(count, room);
    for (std::size_t i = 0; i < n; ++i) ring_[(written + i) % ring_.size()] = frames[i];
    written_.store(written + n, std::memory_order_release);
    frames += n;
    count -= n;
  }
  if (failed_ && count > 0) {
    failedFrames_ += count;
    SleepUntilNs(failedSinceNs_ + static_cast<int64_t>(failedFrames_ * 1'000'000'000 / rate_));
  }
}

bool PipeWireSink::WaitUntilQueuedAtMost(uint64_t frames, uint16_t mostMs) {
  if (failed_ || Queued() <= frames) return true;
  const int64_t giveUpNs = MonotonicNowNs() + static_cast<int64_t>(mostMs) * 1'000'000;
  if (!WaitFor([&] { return Queued() <= frames; }, giveUpNs)) {
    Fail(broken_ ? "the stream broke off" : "the server took no sample for 5 s");
    return true;
  }
  return Queued() <= frames;
}

void PipeWireSink::DropQueued() { dropTo_.store(written_.load(std::memory_order_relaxed), std::memory_order_release); }

uint64_t PipeWireSink::UnheardFrames() const {
  pw_time time{};
  uint64_t graph = 0;
  if (stream_ != nullptr && PipeWire().pw_stream_get_time_n(stream_, &time, sizeof time) == 0 && time.rate.denom > 0) {
    // The delay comes in the graph's ticks; the resampler's frames and queued bytes are the stream's.
    uint64_t delay = time.delay > 0 ? static_cast<uint64_t>(time.delay) : 0;
    graph = delay * time.rate.num * rate_ / time.rate.denom + time.buffered + time.queued / sizeof(int16_t);
  }
  return Queued() + graph;
}

void PipeWireSink::Drain() {
  if (failed_) return;
  if (StopRequested()) {
    DropQueued();
    return;
  }
  draining_ = true;
  try {
    if (!WaitFor([&] { return Queued() == 0; })) return;
    {
      LoopLock lock(loop_);
      PipeWire().pw_stream_flush(stream_, true);
    }
    int64_t giveUpNs = MonotonicNowNs() + static_cast<int64_t>(kAnswerTimeoutMs) * 1'000'000;
    WaitFor([&] { return drained_.load(); }, giveUpNs);
    // The graph has taken every frame; the sink plays them out within its delay.
    SleepUntilNs(MonotonicNowNs() + static_cast<int64_t>(UnheardFrames() * 1'000'000'000 / rate_));
  } catch (const ProgramEnd&) {
    DropQueued();
  }
}

PipeWireDevice::PipeWireDevice(std::unique_ptr<PipeWireSink> sink, int volumePercent)
    : sink_(std::move(sink)), synth_(*sink_, sink_->Rate(), volumePercent) {}

bool PipeWireDevice::WaitForListener(uint16_t mostMs) {
  return sink_->WaitUntilQueuedAtMost(FramesOfMs(sink_->Rate(), kPipeWireLowWaterMs), mostMs);
}

uint32_t PipeWireDevice::DelayMs() { return static_cast<uint32_t>(sink_->UnheardFrames() * 1000 / sink_->Rate()); }

std::unique_ptr<PipeWireDevice> OpenPipeWireDevice(uint32_t rate, int volumePercent, std::string& why) {
  auto sink = std::make_unique<PipeWireSink>(rate);
  if (!sink->Connect(why)) return nullptr;
  return std::make_unique<PipeWireDevice>(std::move(sink), volumePercent);
}

namespace {

OpenedDevice OpenPipeWire(const std::string&, const DeviceSettings& settings) {
  OpenedDevice opened;
  std::string why;
  opened.device = OpenPipeWireDevice(settings.sampleRate, settings.volumePercent, why);
  if (!opened.device) opened.error = "pipewire: " + why;
  return opened;
}

std::vector<DeviceCheck> CheckPipeWire(const Machine&, const DeviceSettings& settings) {
  DeviceCheck check{"pipewire", false, false, true, {}, {}};
  std::string why;
  if (OpenPipeWireDevice(settings.sampleRate, settings.volumePercent, why) != nullptr) {
    check.opens = check.playsSound = true;
    check.state = "the PipeWire server takes a stream at " + std::to_string(settings.sampleRate) + " Hz";
  } else {
    check.state = why;
    check.fix = "start PipeWire: systemctl --user start pipewire wireplumber";
  }
  return {check};
}

}  // namespace

const DeviceDriver kPipeWireDriver{"pipewire",
                                   nullptr,
                                   "",
                                   OpenPipeWire,
                                   [](const DeviceSettings& settings) { return OpenPipeWire({}, settings); },
                                   CheckPipeWire};

}  // namespace spieluhr
