#pragma once
// The keys of the controlling terminal during play: non-canonical, no echo, the
// terminal's signal keys kept, read without blocking. An escape sequence (a cursor
// or function key) is delivered as 0 and then a code with the top bit set, never a letter.

#include <signal.h>
#include <termios.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>

#include "platform/deadline_clock.h"
#include "score/platform.h"

namespace spieluhr {

/// Second code of a key whose escape sequence is not known.
inline constexpr uint8_t kUnknownSequenceCode = 0xFF;
/// A lone ESC followed by nothing for this long is the Escape key itself.
inline constexpr int64_t kEscapeWaitNs = 50'000'000;
/// How often the wait of a note looks for keys: E is to silence the tune within 50 ms of the key, and a
/// sound card still plays up to a period or a graph cycle (10 to 21 ms) of what it held.
inline constexpr uint16_t kKeyLookEveryMs = 10;

/// Turns terminal bytes into key codes; kept apart from the terminal for testing.
class KeyDecoder {
 public:
  /// `interruptChar` (the terminal's VINTR, or 3) is the break key.
  explicit KeyDecoder(uint8_t interruptChar = 3) : interrupt_(interruptChar) {}
  /// Adds bytes that arrived at `nowNs`.
  void Feed(const uint8_t* bytes, std::size_t count, int64_t nowNs);
  /// True when a key is complete at `nowNs`; a lone ESC becomes a key once kEscapeWaitNs have passed.
  bool Ready(int64_t nowNs);
  /// Takes the oldest complete key: 0..255 or kBreakKey. Only after Ready.
  int Take();

 private:
  void Decode(bool escapeTimedOut);

  uint8_t interrupt_;
  std::deque<uint8_t> raw_;
  int64_t lastFeedNs_ = 0;
  std::deque<int> keys_;
};

/// The controlling terminal in key mode while the program is its foreground job. The terminal's
/// own signal keys stay: Ctrl-C is the break key (SIGINT), Ctrl-\ quits, Ctrl-Z suspends.
/// In the background there are no keys and the terminal is left alone.
class TerminalKeyboard final : public Keyboard {
 public:
  /// Takes `fd` (the terminal, opened non-blocking) for keys, in key mode whenever in the foreground.
  explicit TerminalKeyboard(int fd);
  ~TerminalKeyboard() override;
  TerminalKeyboard(const TerminalKeyboard&) = delete;
  TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;

  bool KeyWaiting() override;
  int TakeKey() override;
  uint16_t LookEveryMs() const override { return kKeyLookEveryMs; }
  /// Puts the terminal back as it was (also done by the destructor).
  void Restore();

 private:
  void TakeTerminalIfForeground();
  void ReadAvailable();

  int fd_;
  bool taken_ = false;  ///< key mode set up and `saved_` valid
  termios saved_{};
  bool hungUp_ = false;
  struct sigaction ttinBefore_ {};
  KeyDecoder decoder_;
};

/// A score typed on the terminal, in every mode: the terminal stays in line mode, with Enter
/// giving the CR that ends a line of a score, for as long as the object lives.
class ScoreTerminal {
 public:
  /// Sets up `scoreFd` when it is a terminal this job may change; otherwise does nothing.
  explicit ScoreTerminal(int scoreFd);
  ~ScoreTerminal();
  ScoreTerminal(const ScoreTerminal&) = delete;
  ScoreTerminal& operator=(const ScoreTerminal&) = delete;

 private:
  int fd_ = -1;  ///< the score's terminal while its settings are changed
  termios saved_{};
};

/// Keys when the score is typed on the terminal: none, but SIGINT (Ctrl-C) is the break key.
class InterruptBreakKeyboard final : public Keyboard {
 public:
  bool KeyWaiting() override;
  int TakeKey() override;
};

/// The line-mode settings for typing a score, made from `saved`: Enter delivers CR and ends the line.
termios ScoreTypingSettings(const termios& saved);

/// The terminal settings of key mode made from `saved`.
termios KeyModeSettings(const termios& saved);

/// Opens the controlling terminal for keys; -1 when there is none.
int OpenKeyTerminal();

}  // namespace spieluhr
