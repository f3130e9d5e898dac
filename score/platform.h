#pragma once
// The operations the player needs from the machine: a tone generator with its
// own clock, and a keyboard apart from standard input. One implementation per
// device; the core only ever sees these two interfaces.

#include <cstdint>

namespace spieluhr {

/// Key code TakeKey returns for the break key (Ctrl-C), outside the 8-bit codes.
inline constexpr int kBreakKey = -1;

/// A tone generator that also keeps the time of the tune.
class ToneDevice {
 public:
  virtual ~ToneDevice() = default;
  /// Starts a continuous square wave of `hz`; 18 Hz or less leaves the device untouched.
  virtual void StartTone(uint16_t hz) = 0;
  /// Silences the tone.
  virtual void StopTone() = 0;
  /// Blocks for `ms` milliseconds of the tune's time; 0 returns at once.
  virtual void WaitMs(uint16_t ms) = 0;
  /// Takes back what is queued and not yet heard, so that the listener hears silence at once.
  virtual void DropQueued() {}
  /// At the end of a note: blocks for up to `mostMs` until no more is queued than the device needs to play
  /// on without a gap, so that a key taken next acts on the note heard next; true once that is so.
  virtual bool WaitForListener(uint16_t /*mostMs*/) { return true; }
  /// Called once at every end of the program: plays out what is queued and leaves the device silent.
  virtual void Finish() {}
  /// How long until what the waits so far have queued is heard: a sound card's buffer; 0 for a device that
  /// sounds at once.
  virtual uint32_t DelayMs() { return 0; }
  /// False for a device on which a tone of 0 ms leaves no trace: no sound, no time, no system call; the player
  /// then does not play one.
  virtual bool ZeroLengthTonesMatter() const { return true; }
};

/// The keys pressed during play.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  /// True when a key has been pressed and not yet taken; never waits.
  virtual bool KeyWaiting() = 0;
  /// Takes the oldest key (waiting for one if none is there): 0..255, or kBreakKey.
  virtual int TakeKey() = 0;
  /// How long a wait of a note may run before the player looks for a key again; 0: only between items.
  virtual uint16_t LookEveryMs() const { return 0; }
  /// False for a keyboard that never has a key: the player then does not ask after every item.
  virtual bool CanHaveKeys() const { return true; }
};

/// A keyboard that never has a key: used where no terminal is there to read.
class NoKeyboard final : public Keyboard {
 public:
  bool KeyWaiting() override { return false; }
  int TakeKey() override { return 0; }
  bool CanHaveKeys() const override { return false; }
};

/// A silent device whose waits take no time: for running a score only to follow its events.
class InstantDevice final : public ToneDevice {
 public:
  void StartTone(uint16_t) override {}
  void StopTone() override {}
  void WaitMs(uint16_t) override {}
  bool ZeroLengthTonesMatter() const override { return false; }
};

/// What the player talks to; the two parts may be one object (the recording backend).
struct Platform {
  ToneDevice* tone = nullptr;
  Keyboard* keys = nullptr;
};

}  // namespace spieluhr
