#pragma once
// The keys of the controlling terminal during play: non-canonical, no echo, no
// signal keys, read without blocking. An escape sequence (a cursor or function key)
// is one key, delivered as 0 and then a code with the top bit set, never a letter.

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

/// The controlling terminal in key mode for as long as the object lives.
class TerminalKeyboard final : public Keyboard {
 public:
  /// Puts `fd` (the terminal, opened non-blocking) into key mode; `saved` is how it was.
  TerminalKeyboard(int fd, const termios& saved);
  ~TerminalKeyboard() override;
  TerminalKeyboard(const TerminalKeyboard&) = delete;
  TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;

  bool KeyWaiting() override;
  int TakeKey() override;
  /// Puts the terminal back as it was (also done by the destructor).
  void Restore();

 private:
  void ReadAvailable();

  int fd_;
  termios saved_;
  bool restored_ = false;
  bool hungUp_ = false;
  KeyDecoder decoder_;
};

/// Keys when the score is typed on the terminal: none, but SIGINT is the break key. The terminal
/// stays in line mode, with Enter giving the CR that ends a line of a score.
class InterruptBreakKeyboard final : public Keyboard {
 public:
  explicit InterruptBreakKeyboard(int scoreFd);
  ~InterruptBreakKeyboard() override;
  InterruptBreakKeyboard(const InterruptBreakKeyboard&) = delete;
  InterruptBreakKeyboard& operator=(const InterruptBreakKeyboard&) = delete;

  bool KeyWaiting() override;
  int TakeKey() override;

 private:
  int fd_ = -1;  ///< the score's terminal while its settings are changed
  termios saved_{};
};

/// The line-mode settings for typing a score, made from `saved`: Enter delivers CR and ends the line.
termios ScoreTypingSettings(const termios& saved);

/// The terminal settings of key mode made from `saved`.
termios KeyModeSettings(const termios& saved);

/// Opens the controlling terminal for keys when this process may take them; -1 when there is none
/// or the process is not in the foreground. `saved` receives its settings.
int OpenKeyTerminal(termios& saved);

}  // namespace spieluhr
