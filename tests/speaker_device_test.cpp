/*
 * Puts a pipe where the kernel's event device would be, so that what the speaker device writes can
 * be read back and compared as whole input_event records. The device writes to one end while the
 * test, or a second thread, reads from the other; reading consumes the events, so each check sees
 * what came after the one before. The last tests go through the opening functions instead and
 * compare the texts returned for paths and names that cannot be opened.
 */
#include "platform/speaker_device.h"

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/deadline_clock.h"
#include "platform/devices.h"
#include "platform/null_device.h"
#include "platform/signals.h"
#include "platform/terminal_keyboard.h"
#include "player/player.h"
#include "score/cancel.h"

namespace spieluhr {
namespace {

// Owns both descriptors, so a device writing to it must be destroyed first: its destructor still
// writes an event.
class Pipe {
 public:
  Pipe() {
    EXPECT_EQ(pipe2(fds_, O_CLOEXEC), 0);
    // The write end stays open here, so a blocking read of the drained pipe would wait forever;
    // this way it fails and ends the loop in ToneEvents().
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  ~Pipe() {
    close(fds_[0]);
    close(fds_[1]);
  }
  int ReadEnd() const { return fds_[0]; }
  int WriteEnd() const { return fds_[1]; }

  /// Every event written so far; fails the test on any that is not a zeroed tone event.
  std::vector<int> ToneEvents() const {
    std::vector<int> values;
    input_event event{};
    while (read(fds_[0], &event, sizeof event) == static_cast<ssize_t>(sizeof event)) {
      EXPECT_EQ(event.type, EV_SND);
      EXPECT_EQ(event.code, SND_TONE);
      EXPECT_EQ(event.input_event_sec, 0);
      EXPECT_EQ(event.input_event_usec, 0);
      values.push_back(event.value);
    }
    return values;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(SpeakerDevice, WritesOneToneEventPerChange) {
  Pipe pipe;
  {
    SpeakerDevice speaker(pipe.WriteEnd(), SpeakerLine::InputEvent, false);
    speaker.StartTone(440);
    speaker.WaitMs(2);
    speaker.StopTone();
    speaker.StartTone(18);  // inaudible: the speaker is left alone
    speaker.StartTone(0);
    speaker.StartTone(19);
    speaker.StartTone(65535);
    speaker.StopTone();
    // Finish writes a 0 even though StopTone has just written one, which with the destructor's
    // makes three zeros at the end. The calls with 18 and 0 add nothing to the list.
    speaker.Finish();
  }
  // The last 0 is the destructor's: a device going away leaves the speaker silent.
  EXPECT_EQ(pipe.ToneEvents(), (std::vector<int>{440, 0, 19, 65535, 0, 0, 0}));
}

TEST(SpeakerDevice, SignalHandlersSilenceItAtOnceAndSoundItAgainAfterAStop) {
  Pipe pipe;
  // Must come before the raises: by default SIGTERM would end the test program.
  InstallSignalHandlers(false);
  {
    SpeakerDevice speaker(pipe.WriteEnd(), SpeakerLine::InputEvent, false);
    speaker.StartTone(523);
    // raise returns only once the handler has run, so the order is fixed: 523 from StartTone, 523
    // from this signal, 0 from SIGTERM.
    raise(SIGCONT);  // as after a stop: the tone that was sounding sounds again
    raise(SIGTERM);  // noted for the player, and the speaker is silenced in the handler
    EXPECT_EQ(StopSignal(), SIGTERM);
    EXPECT_EQ(pipe.ToneEvents(), (std::vector<int>{523, 523, 0}));
    // The stop request outlives the signal and would otherwise still stand for later tests.
    ClearStopRequest();
    speaker.StopTone();
    raise(SIGCONT);  // nothing sounding: nothing to sound again
    EXPECT_EQ(pipe.ToneEvents(), (std::vector<int>{0}));
  }
  RemoveSignalHandlers();
}

// Keys typed into a pipe, looked for during a note as often as on the terminal.
class PipeKeyboard final : public Keyboard {
 public:
  explicit PipeKeyboard(int fd) : fd_(fd) {}
  bool KeyWaiting() override {
    // A key read but not yet taken is kept, so looking again neither loses it nor reads a second
    // one. The descriptor must be non-blocking, or a look would hold up the note.
    if (!waiting_) waiting_ = read(fd_, &key_, 1) == 1;
    return waiting_;
  }
  // Meaningful only after KeyWaiting() has returned true; otherwise it gives the previous key, or
  // 0.
  int TakeKey() override {
    waiting_ = false;
    return key_;
  }
  uint16_t LookEveryMs() const override { return kKeyLookEveryMs; }

 private:
  int fd_;
  bool waiting_ = false;
  unsigned char key_ = 0;
};

TEST(SpeakerDevice, TheEndKeySilencesItInMidNote) {
  Pipe speaker;
  Pipe keys;
  SpeakerDevice device(speaker.WriteEnd(), SpeakerLine::InputEvent, false);
  PipeKeyboard keyboard(keys.ReadEnd());
  int score = memfd_create("score", MFD_CLOEXEC);
  const std::string text = "%D30000 c1";
  ASSERT_EQ(write(score, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // Writing left the offset at the end, where the player would read an empty score.
  lseek(score, 0, SEEK_SET);
  int echo = open("/dev/null", O_WRONLY | O_CLOEXEC);
  int64_t pressedNs = 0;
  int64_t silentNs = 0;
  // RunPlayer keeps this thread busy until the tune ends, so the key has to come from another one.
  std::thread presser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pressedNs = MonotonicNowNs();
    ASSERT_EQ(write(keys.WriteEnd(), "e", 1), 1);
    // The tone's end is the first event after the key.
    pollfd ready{speaker.ReadEnd(), POLLIN, 0};
    input_event event{};
    // The event that started the tone has a value other than 0 and is passed over. If nothing
    // comes for 30 s the loop gives up, and the time measured then exceeds the limit below.
    while (poll(&ready, 1, 30'000) > 0) {
      if (read(speaker.ReadEnd(), &event, sizeof event) != static_cast<ssize_t>(sizeof event)) continue;
      if (event.value == 0) break;
    }
    silentNs = MonotonicNowNs();
  });
  PlayerState s;
  PlayerResult result = RunPlayer(s, score, echo, Platform{&device, &keyboard});
  // Both times are written by the other thread and may be read only after this.
  presser.join();
  close(score);
  close(echo);
  EXPECT_EQ(result.exitCode, 0);
  const double afterKeyMs = static_cast<double>(silentNs - pressedNs) / 1e6;
  std::printf("the speaker fell silent %.1f ms after the E key\n", afterKeyMs);
  // The note lasts 30 s: only E can have ended it; a busy machine may keep the player from a look or two.
  EXPECT_LT(afterKeyMs, 5000);
}

TEST(SpeakerDevice, AWriteFailureIsToldOnceAndPlayGoesOnSilently) {
  // Writing to a descriptor opened for reading fails with EBADF, the reason quoted in the expected
  // message.
  int readOnly = open("/dev/null", O_RDONLY | O_CLOEXEC);
  SpeakerDevice speaker(readOnly, SpeakerLine::InputEvent, true);
  ::testing::internal::CaptureStderr();
  speaker.StartTone(440);
  speaker.WaitMs(1);
  speaker.StopTone();
  std::string told = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(told, "spieluhr: speaker: writing a tone event failed: Bad file descriptor; playing on silently\n");
}

TEST(SpeakerDevice, OnlyAnInputDeviceThatCanSoundATonePassesTheChecks) {
  char regular[] = "/tmp/spieluhr-speaker-XXXXXX";
  int fd = mkstemp(regular);
  ASSERT_GE(fd, 0);
  close(fd);
  struct Case {
    std::string path;
    std::string why;
  };
  // Each path gets one check further than the one before: it does not open, it is no character
  // device, it is one but not for input.
  const Case cases[] = {
      {"/nonexistent/speaker", "cannot open /nonexistent/speaker for writing: No such file or directory"},
      {regular, std::string(regular) + " is not a character device"},
      {"/dev/null", "/dev/null is not an input device"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(OpenSpeakerEventDevice(c.path, why), -1) << c.path;
    EXPECT_EQ(why, c.why);
  }
  unlink(regular);
}

TEST(OpenToneDevice, NamesTheDeviceAndTheReasonWhenItCannotOpen) {
  struct Case {
    std::string choice;
    std::string errorStart;
  };
  const Case cases[] = {
      {"speaker:/nonexistent/spkr",
       "speaker: cannot open /nonexistent/spkr for writing: No such file or directory; and "},
      {"alsa:no_such_pcm_here", "alsa: ALSA PCM 'no_such_pcm_here': cannot open it: "},
      {"beeper", "unknown device 'beeper': use auto, none, speaker[:PATH], "},
      {"speaker:", "unknown device 'speaker:'"},
  };
  for (const Case& c : cases) {
    OpenedDevice opened = OpenToneDevice(c.choice, DeviceSettings{});
    EXPECT_EQ(opened.device, nullptr) << c.choice;
    // Only the start is compared, since what follows can depend on the machine and the build.
    EXPECT_EQ(opened.error.substr(0, c.errorStart.size()), c.errorStart) << opened.error;
  }
}

TEST(OpenToneDevice, AutoFallsBackToSilenceWithANotice) {
  if (access(kSpeakerEventPath, W_OK) == 0) GTEST_SKIP() << "this machine has a writable PC speaker";
  char dir[] = "/tmp/spieluhr-alsa-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // An empty configuration defines no PCM, so ALSA finds nothing to open even on a machine with a
  // sound card.
  std::string config = std::string(dir) + "/empty.conf";
  close(open(config.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  const char* old = getenv("ALSA_CONFIG_PATH");
  // Copied because setenv may invalidate the string getenv returned.
  std::string saved = old ? old : "";
  setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
  OpenedDevice opened = OpenToneDevice("auto", DeviceSettings{});
  // Restored before the assertions, as a failing ASSERT leaves the test at once.
  if (old) setenv("ALSA_CONFIG_PATH", saved.c_str(), 1);
  else unsetenv("ALSA_CONFIG_PATH");
  unlink(config.c_str());
  rmdir(dir);
  ASSERT_NE(opened.device, nullptr);
  EXPECT_NE(dynamic_cast<NullDevice*>(opened.device.get()), nullptr);
  EXPECT_EQ(opened.notice.find('\n'), std::string::npos);
  EXPECT_NE(opened.notice.find("no sound device found"), std::string::npos);
  EXPECT_NE(opened.notice.find("spieluhr --devices"), std::string::npos);
  EXPECT_TRUE(OpenToneDevice("none", DeviceSettings{}).notice.empty());
}

}  // namespace
}  // namespace spieluhr
