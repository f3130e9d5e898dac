// The device checks of --devices on faked machines: /sys, /dev, /proc and the
// passwd and group files under a test root, ALSA's configuration through its path.

#include <sys/stat.h>
#include <unistd.h>

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/devices.h"
#include "platform/speaker_device.h"
#include "tests/run_program.h"

namespace spieluhr {
namespace {

// A made-up user. The passwd and group texts below spell the number out, so they have to change
// together with it.
constexpr uid_t kAlice = 4242;

// An environment variable set for one test and put back after it.
class ScopedEnv {
 public:
  // The old value is copied before setenv, which may invalidate the pointer getenv gave. The name
  // is kept as a pointer, so it must outlive the object; string literals do.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = getenv(name);
    if (old != nullptr) old_ = old;
    // Tells a variable that was unset from one that was set but empty, so that the destructor can
    // remove the first and restore the second.
    had_ = old != nullptr;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }
  // A copy would put the old value back a second time, perhaps over a newer one.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// Holds a Machine whose root is a temporary directory and whose user is alice, in no group but her
// own. Tests lay out files with the Put functions, under the paths they would have on a real
// system, and then ask the driver's check what it makes of them.
class FakeMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.root = testing::MakeTempDir();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a root
    // of its own.
    ASSERT_FALSE(machine_.root.empty());
    machine_.uid = kAlice;
    machine_.loginGroups = {kAlice};
    // A group other than root's for the node: as root the test can give it one, as anyone else it has theirs.
    nodeGroup_ = getgid() != 0 ? getgid() : 29;
  }
  void TearDown() override { std::filesystem::remove_all(machine_.root); }

  void Put(const std::string& absolute, const std::string& text, mode_t mode = 0644) {
    std::string path = machine_.Path(absolute);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
    // chmod sets the exact mode, whatever the umask took away when the file was created.
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }

  // Alice, in the group of the speaker's node when `listed`.
  void PutUsers(bool listed) {
    Put("/etc/passwd", "root:x:0:0:root:/root:/bin/bash\nalice:x:4242:4242::/home/alice:/bin/bash\n");
    // Her primary group in passwd is 4242, so membership in audio rests on this list alone.
    Put("/etc/group", "root:x:0:\naudio:x:" + std::to_string(nodeGroup_) + ":" + (listed ? "bob,alice" : "bob") +
                          "\nalice:x:4242:\n");
  }

  void PutSpeakerNode(mode_t mode) {
    Put(kSpeakerEventPath, "", mode);
    // Giving a file to another owner takes root. Run by anyone else, the node stays the tester's
    // own, and its group is normally the tester's, which nodeGroup_ was set to.
    if (getuid() == 0) {
      ASSERT_EQ(chown(machine_.Path(kSpeakerEventPath).c_str(), 0, nodeGroup_), 0);
    }
  }

  DeviceCheck SpeakerCheck() { return kSpeakerDriver.check(machine_, DeviceSettings{}).front(); }

  Machine machine_;
  gid_t nodeGroup_ = 0;
};

TEST_F(FakeMachine, SpeakerSaysWhyItDoesNotPlayAndWhatMendsIt) {
  // Powers of two, so that a case can combine them with | and the loop can test them one by one
  // with &: Module | Input | Node is 7.
  enum Step { Module = 1, Input = 2, Node = 4, EventNode = 8, Rule = 16, Listed = 32, LoggedIn = 64, Root = 128 };
  struct Case {
    const char* setup;
    int steps;
    mode_t mode;
    std::string state;
    std::string fix;
  };
  const std::string node = kSpeakerEventPath;
  const std::string apply = "sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=input";
  // The cases follow the order in which the check has to get past obstacles: driver, speaker,
  // node, write permission, group, login. Each one expects the first obstacle still in the way and
  // the remedy for that one alone.
  const Case cases[] = {
      {"nothing", 0, 0, "the pcspkr module is not loaded", "sudo modprobe pcspkr"},
      {"a laptop without a speaker", Module, 0,
       "the pcspkr driver is loaded but found no speaker: this machine has none (as many laptops)",
       "play on the sound card: -d alsa"},
      {"no node at all", Module | Input, 0, "the speaker is event3, but there is no " + node,
       "let udev make the nodes: " + apply},
      {"only the event node", Module | Input | EventNode, 0, "the speaker is event3, but there is no " + node,
       "name its node: -d speaker:/dev/input/event3"},
      {"no udev rule", Module | Input | Node, 0600, "only root may write " + node,
       "install the udev rule that gives it to the group audio: sudo cp docs/90-spieluhr-pcspkr.rules "
       "/etc/udev/rules.d/ && " +
           apply},
      {"rule installed, not applied", Module | Input | Node | Rule, 0600,
       "only root may write " + node +
           ": the udev rule /usr/lib/udev/rules.d/90-spieluhr-pcspkr.rules is not "
           "applied yet",
       apply},
      {"not in the group", Module | Input | Node | Rule, 0660, "only root and the group audio may write " + node,
       "sudo usermod -aG audio alice, then log in again"},
      {"in the group, not in this login", Module | Input | Node | Rule | Listed, 0660,
       "you are in the group audio that may write " + node + ", but this login is not yet",
       "log in again (or, in this shell only: newgrp audio)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    // Files of the case before would otherwise count as steps of this one.
    std::filesystem::remove_all(machine_.root);
    std::filesystem::create_directories(machine_.root);
    // loginGroups keeps just alice's own group throughout, so listing her here makes the case of a
    // member whose present login does not have the group yet.
    PutUsers((c.steps & Listed) != 0);
    if (c.steps & Module) Put("/sys/module/pcspkr/refcnt", "0\n");
    // Present in all cases, so the speaker has to be found by its device name and not as the first
    // input device: the messages must say event3.
    Put("/sys/class/input/event1/device/name", "AT Translated Set 2 keyboard\n");
    if (c.steps & Input) Put("/sys/class/input/event3/device/name", "PC Speaker\n");
    if (c.steps & EventNode) Put("/dev/input/event3", "", 0600);
    if (c.steps & Node) PutSpeakerNode(c.mode);
    if (c.steps & Rule) Put("/usr/lib/udev/rules.d/90-spieluhr-pcspkr.rules", "");
    DeviceCheck check = SpeakerCheck();
    EXPECT_EQ(check.name, "speaker");
    EXPECT_FALSE(check.opens);
    // Being tried by auto is a property of the way to play and does not depend on whether it
    // opens.
    EXPECT_TRUE(check.triedByAuto);
    EXPECT_EQ(check.state, c.state);
    EXPECT_EQ(check.fix, c.fix);
  }
}

TEST_F(FakeMachine, SpeakerTheUserMayWriteIsOpenedForReal) {
  // Here the driver shows under the platform bus and there is no /sys/module/pcspkr, yet it must
  // count as loaded.
  Put("/sys/bus/platform/drivers/pcspkr/uevent", "DRIVER=pcspkr\n");
  Put("/sys/class/input/event3/device/name", "PC Speaker\n");
  PutUsers(true);
  PutSpeakerNode(0660);
  struct Access {
    const char* who;
    uid_t uid;
    std::vector<gid_t> groups;
  };
  // A user in the group's login, and root whatever the mode: both get as far as opening the node, a plain file.
  for (const Access& access : {Access{"alice in audio", kAlice, {kAlice, nodeGroup_}}, Access{"root", 0, {0}}}) {
    SCOPED_TRACE(access.who);
    // Changes who the check believes is asking; the process itself keeps its rights, and it may
    // open the file in both cases.
    machine_.uid = access.uid;
    machine_.loginGroups = access.groups;
    DeviceCheck check = SpeakerCheck();
    EXPECT_FALSE(check.opens);
    // This message can come only after the permission checks have passed, which is what the test
    // is after. No remedy is known for it, so fix stays empty.
    EXPECT_EQ(check.state, machine_.Path(kSpeakerEventPath) + " is not a character device");
    EXPECT_EQ(check.fix, "");
  }
}

TEST_F(FakeMachine, PrimaryGroupCountsAsListed) {
  Put("/etc/passwd", "alice:x:4242:29::/home/alice:/bin/sh\n");
  // audio lists no members, so alice belongs to it through the fourth field of her passwd line.
  Put("/etc/group", "audio:x:29:\n");
  EXPECT_TRUE(machine_.ListedInGroup(29));
  EXPECT_EQ(machine_.GroupName(29), "audio");
  // A group or user without an entry is named by its number.
  EXPECT_EQ(machine_.GroupName(30), "30");
  EXPECT_EQ(machine_.UserName(), "alice");
  machine_.uid = 7;
  EXPECT_EQ(machine_.UserName(), "7");
  EXPECT_FALSE(machine_.ListedInGroup(29));
}

// ALSA reads the configuration named here; no sound server is reachable from the test.
class FakeAlsa : public FakeMachine {
 protected:
  void SetUp() override {
    // The base comes first because the path of the configuration needs the root it creates.
    FakeMachine::SetUp();
    config_ = machine_.root + "/asound.conf";
    configPath_.emplace("ALSA_CONFIG_PATH", config_);
    Use("");
  }
  void TearDown() override {
    // The variable goes back before the cached configuration is dropped, so that whatever reads it
    // next gets the machine's own again.
    configPath_.reset();
    snd_config_update_free_global();
    FakeMachine::TearDown();
  }
  void Use(const std::string& config) {
    std::ofstream(config_) << config;
    // alsa-lib keeps the parsed configuration in a global tree; freeing it makes the next open
    // read the file just written.
    snd_config_update_free_global();
  }
  std::vector<DeviceCheck> Alsa(uint32_t rate = 48000) { return kAlsaDriver.check(machine_, DeviceSettings{rate}); }

  std::string config_;
  // Optional because its value is known only in SetUp, while the variables below are set when the
  // fixture is constructed.
  std::optional<ScopedEnv> configPath_;
  ScopedEnv pulse_{"PULSE_SERVER", "unix:/nonexistent/spieluhr-test"};
  ScopedEnv pipewire_{"PIPEWIRE_REMOTE", "/nonexistent/spieluhr-test"};
  // Clients look for the sockets of sound servers in this directory by default, so it is pointed
  // away from the real one as well.
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", "/nonexistent/spieluhr-test"};
};

TEST_F(FakeAlsa, DefaultPcmSaysWhatItIsAndWhetherItPlays) {
  struct Case {
    std::string config;
    std::string kind;
    bool opens;
    bool plays;
    std::string fix;
  };
  // opens and plays are separate answers: a null PCM opens without error but gives no sound. A
  // plug is looked through to its slave, whether that is written inline or named, so the
  // second-last plug case is told as the null PCM and the one before as card 9.
  const Case cases[] = {
      {"pcm.!default { type pulse }", "PulseAudio", false, false,
       "start PulseAudio: pulseaudio --start (its ALSA plugin is in libasound2-plugins)"},
      {"pcm.!default { type pipewire }", "PipeWire", false, false,
       "start PipeWire: systemctl --user start pipewire pipewire-pulse wireplumber"},
      {"pcm.!default { type plug slave.pcm \"card\" }\npcm.card { type hw card 9 }", "card 9", false, false, ""},
      {"pcm.!default { type plug slave.pcm { type null } }", "ALSA's null PCM, which plays nothing", true, false, ""},
      {"pcm.!default { type file slave.pcm \"discard\" file \"/dev/null\" format \"raw\" }\n"
       "pcm.discard { type null }",
       "ALSA's file plugin", true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    Use(c.config);
    // The default PCM comes first in the list, the cards after it.
    DeviceCheck check = Alsa(44100).front();
    EXPECT_EQ(check.name, "alsa");
    EXPECT_TRUE(check.triedByAuto);
    EXPECT_EQ(check.opens, c.opens);
    EXPECT_EQ(check.playsSound, c.plays);
    std::string what = "the default PCM (" + c.kind + ")";
    if (c.opens) {
      EXPECT_EQ(check.state, what + " opens at 44100 Hz");
    } else {
      // Compared up to the colon, since the reason after it is ALSA's own text.
      EXPECT_EQ(check.state.rfind(what + ": cannot open it: ", 0), 0u) << check.state;
    }
    EXPECT_EQ(check.fix, c.fix);
  }
}

// Debian's pulse plugin makes itself the default PCM only while a server runs.
TEST_F(FakeAlsa, DefaultPcmWithThePulsePluginButNoServerSaysToStartOne) {
  Use("pcm.!default { type hw card 9 }");
  EXPECT_EQ(Alsa().front().fix, "");
  // The file under the root is only a sign that the plugin is installed. ALSA's configuration is
  // unchanged, so the PCM fails as before and just the advice differs.
  Put("/usr/share/alsa/pulse-alsa.conf", "pcm.!default { type pulse }\n");
  DeviceCheck check = Alsa().front();
  EXPECT_FALSE(check.opens);
  EXPECT_EQ(check.fix,
            "the pulse plugin takes the default PCM only while a PulseAudio server runs: pulseaudio --start, "
            "or with PipeWire: systemctl --user start pipewire pipewire-pulse wireplumber");
}

TEST_F(FakeAlsa, EachListedCardIsTriedAtTheRateAsked) {
  std::vector<DeviceCheck> checks = Alsa();
  // Without a card there is still a second entry, with N in place of a number, to say that none
  // was found.
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[1].name, "alsa:plughw:N");
  EXPECT_EQ(checks[1].state, "no sound card found: /proc/asound/cards lists none");

  Put("/proc/asound/cards",
      " 7 [Fake           ]: Dummy - Fake Card\n"
      "                      Fake Card at nowhere\n"
      " 8 [Other          ]: USB-Audio - Other Card\n"
      "                      Other Card at usb-0000:00:14.0-1\n");
  // Redefines plughw as a null PCM that takes a card number, so "plughw:7" and "plughw:8" open
  // without any hardware.
  Use("pcm.!default { type null }\npcm.!plughw { @args [ CARD ] @args.CARD { type string } type null }");
  checks = Alsa(22050);
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(checks[1].name, "alsa:plughw:7");
  EXPECT_EQ(checks[2].name, "alsa:plughw:8");
  EXPECT_EQ(checks[2].state, "card 8 (Other Card) opens at 22050 Hz");
  // A listed card counts as playing once it opens, even though a null PCM stands behind it here.
  // auto leaves it out, as the last check shows.
  EXPECT_TRUE(checks[2].playsSound);
  EXPECT_FALSE(checks[2].triedByAuto);

  // Without the faked plughw the card cannot be opened, but it keeps its entry and tells why.
  Use("pcm.!default { type null }");
  checks = Alsa();
  EXPECT_EQ(checks[1].state.rfind("card 7 (Fake Card): cannot open it: ", 0), 0u) << checks[1].state;
  EXPECT_FALSE(checks[1].opens);
}

TEST(DeviceReport, OneLinePerWayThenTheOneAutoTakes) {
  // After the name come opens, playsSound and triedByAuto. They give "no" for a way that does not
  // open, "silent" for one that opens without sound and "yes" for one that sounds. The text starts
  // in column 15, two blanks after the longest name, "console tone".
  std::vector<DeviceCheck> checks = {
      {"speaker", false, false, true, "the pcspkr module is not loaded", "sudo modprobe pcspkr"},
      {"console tone", true, true, false, "plays through this virtual console", ""},
      {"alsa", true, false, true, "the default PCM (ALSA's null PCM, which plays nothing) opens at 48000 Hz", ""},
      {"none", true, false, true, "every note still takes its time", ""},
  };
  EXPECT_EQ(FormatDeviceChecks(checks),
            "speaker       no: the pcspkr module is not loaded; to mend: sudo modprobe pcspkr\n"
            "console tone  yes: plays through this virtual console\n"
            "alsa          silent: the default PCM (ALSA's null PCM, which plays nothing) opens at 48000 Hz\n"
            "none          silent: every note still takes its time\n"
            "auto          takes alsa, which is silent: choose one that plays with -d\n");
  // The console tone counts here although auto passes over it: auto takes the first way that opens
  // among those it tries, which is alsa.
  EXPECT_TRUE(AnyPlaysSound(checks));
  // With the console tone and alsa gone, auto falls through to none, and the hint to choose with
  // -d gives way to saying that nothing plays.
  checks[1].opens = checks[1].playsSound = false;
  checks[2].opens = false;
  EXPECT_EQ(AutoChoice(checks).name, "none");
  EXPECT_FALSE(AnyPlaysSound(checks));
  EXPECT_NE(FormatDeviceChecks(checks).find("\nauto          takes none: nothing here plays sound\n"),
            std::string::npos);
}

}  // namespace
}  // namespace spieluhr
