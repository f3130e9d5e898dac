#include "platform/terminal_keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/signals.h"
#include "score/cancel.h"

namespace spieluhr {

namespace {

constexpr uint8_t kEscape = 27;
constexpr uint8_t kCtrlC = 3;

// PC scan codes of the keys terminals send as sequences, top bit set so that none reads as a letter.
uint8_t CodeForSequence(uint8_t final, int parameter) {
  uint8_t scan = 0;
  switch (final) {
    case 'A':
      scan = 72;
      break;  // up
    case 'B':
      scan = 80;
      break;  // down
    case 'C':
      scan = 77;
      break;  // right
    case 'D':
      scan = 75;
      break;  // left
    case 'H':
      scan = 71;
      break;  // home
    case 'F':
      scan = 79;
      break;  // end
    case 'P':
      scan = 59;
      break;  // F1
    case 'Q':
      scan = 60;
      break;  // F2
    case 'R':
      scan = 61;
      break;  // F3
    case 'S':
      scan = 62;
      break;  // F4
    case '~':
      switch (parameter) {
        case 1:
          scan = 71;
          break;
        case 2:
          scan = 82;
          break;  // insert
        case 3:
          scan = 83;
          break;  // delete
        case 4:
          scan = 79;
          break;
        case 5:
          scan = 73;
          break;  // page up
        case 6:
          scan = 81;
          break;  // page down
        case 15:
          scan = 63;
          break;  // F5
        case 17:
          scan = 64;
          break;
        case 18:
          scan = 65;
          break;
        case 19:
          scan = 66;
          break;
        case 20:
          scan = 67;
          break;
        case 21:
          scan = 68;
          break;  // F10
        case 23:
          scan = 133;
          break;
        case 24:
          scan = 134;
          break;  // F12
        default:
          break;
      }
      break;
    default:
      break;
  }
  return scan == 0 ? kUnknownSequenceCode : static_cast<uint8_t>(scan | 0x80);
}

}  // namespace

void KeyDecoder::Feed(const uint8_t* bytes, std::size_t count, int64_t nowNs) {
  if (count == 0) return;
  raw_.insert(raw_.end(), bytes, bytes + count);
  lastFeedNs_ = nowNs;
  Decode(false);
}

bool KeyDecoder::Ready(int64_t nowNs) {
  if (keys_.empty() && !raw_.empty() && nowNs - lastFeedNs_ >= kEscapeWaitNs) Decode(true);
  return !keys_.empty();
}

int KeyDecoder::Take() {
  int key = keys_.front();
  keys_.pop_front();
  return key;
}

void KeyDecoder::Decode(bool escapeTimedOut) {
  while (!raw_.empty()) {
    uint8_t first = raw_.front();
    if (first != kEscape) {
      raw_.pop_front();
      keys_.push_back(first == interrupt_ || first == kCtrlC ? kBreakKey : first);
      continue;
    }
    if (raw_.size() == 1) {
      // Maybe the start of a sequence whose rest is still on its way.
      if (!escapeTimedOut) return;
      raw_.pop_front();
      keys_.push_back(kEscape);
      continue;
    }
    // ESC [ parameters final, ESC O final, or ESC and one more byte (Alt and a key).
    uint8_t kind = raw_[1];
    std::size_t length = 2;
    uint8_t final = kind;
    int parameter = 0;
    if (kind == '[' || kind == 'O') {
      std::size_t i = 2;
      while (i < raw_.size() && (raw_[i] < 0x40 || raw_[i] > 0x7E)) {
        if (raw_[i] >= '0' && raw_[i] <= '9') parameter = parameter * 10 + (raw_[i] - '0');
        if (raw_[i] == ';') parameter = parameter == 0 ? 1 : parameter;
        ++i;
      }
      if (i == raw_.size()) {
        if (!escapeTimedOut) return;
        length = raw_.size();
        final = 0;
      } else {
        length = i + 1;
        final = raw_[i];
      }
    }
    raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(length));
    keys_.push_back(0);
    keys_.push_back(kind == '[' || kind == 'O' ? CodeForSequence(final, parameter) : kUnknownSequenceCode);
  }
}

termios KeyModeSettings(const termios& saved) {
  termios keys = saved;
  // ISIG stays: Ctrl-C, Ctrl-\ and Ctrl-Z are the terminal's signals, noticed during a note too.
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  // Ctrl-S and Ctrl-Q are keys too, not flow control that would hold up the echo.
  keys.c_iflag &= ~static_cast<tcflag_t>(IXON);
  keys.c_cc[VMIN] = 0;
  keys.c_cc[VTIME] = 0;
  return keys;
}

int OpenKeyTerminal() {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

namespace {

bool InForeground(int fd) { return tcgetpgrp(fd) == getpgrp(); }

}  // namespace

TerminalKeyboard::TerminalKeyboard(int fd) : fd_(fd) {
  // A read of the terminal from the background fails with EIO instead of stopping the program.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGTTIN, &ignore, &ttinBefore_);
  TakeTerminalIfForeground();
}

TerminalKeyboard::~TerminalKeyboard() {
  Restore();
  sigaction(SIGTTIN, &ttinBefore_, nullptr);
  close(fd_);
}

void TerminalKeyboard::TakeTerminalIfForeground() {
  // Taken once, in the foreground; after that the stop and continue handlers switch it.
  if (taken_ || !InForeground(fd_) || tcgetattr(fd_, &saved_) != 0) return;
  taken_ = true;
  termios keys = KeyModeSettings(saved_);
  decoder_ = KeyDecoder(saved_.c_cc[VINTR] != _POSIX_VDISABLE ? saved_.c_cc[VINTR] : kCtrlC);
  RegisterTerminal(fd_, saved_, keys);
  tcsetattr(fd_, TCSANOW, &keys);
}

void TerminalKeyboard::Restore() {
  if (!taken_) return;
  taken_ = false;
  RegisterTerminal(-1, saved_, saved_);
  // In the background the terminal is the shell's, given back when the program was stopped.
  if (!InForeground(fd_)) return;
  // Keys pressed and not taken stay with the program, not with the shell that comes next.
  tcflush(fd_, TCIFLUSH);
  tcsetattr(fd_, TCSANOW, &saved_);
}

void TerminalKeyboard::ReadAvailable() {
  if (hungUp_) return;
  uint8_t bytes[64];
  for (;;) {
    ssize_t n = read(fd_, bytes, sizeof bytes);
    if (n > 0) {
      decoder_.Feed(bytes, static_cast<std::size_t>(n), MonotonicNowNs());
      continue;
    }
    if (n < 0 && errno == EINTR) {
      ThrowIfStopRequested();
      continue;
    }
    // With no minimum count, 0 is "nothing yet"; EIO in the background is "no keys there".
    // Another error (a hung-up terminal) ends the keys, not the play.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && !(errno == EIO && !InForeground(fd_))) hungUp_ = true;
    return;
  }
}

bool TerminalKeyboard::KeyWaiting() {
  if (g_breakRequested == kBreakWaiting) return true;
  if (g_continued != 0) {
    // Perhaps brought to the foreground for the first time: a job started in the background.
    g_continued = 0;
    TakeTerminalIfForeground();
  }
  ReadAvailable();
  return decoder_.Ready(MonotonicNowNs());
}

int TerminalKeyboard::TakeKey() {
  while (!KeyWaiting()) {
    if (hungUp_) return 0;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(kEscapeWaitNs / 1'000'000)) < 0 && errno == EINTR) ThrowIfStopRequested();
  }
  // The break key from SIGINT goes before the keys typed ahead of it (which the terminal flushed).
  // Taken during a note, it is held until the note's end, and a second press acts at once meanwhile.
  if (g_breakRequested == kBreakWaiting) {
    g_breakRequested = kBreakTaken;
    return kBreakKey;
  }
  return decoder_.Take();
}

termios ScoreTypingSettings(const termios& saved) {
  termios typing = saved;
  // A score's lines end in CR; a lone LF would be a wrong character at the first Enter.
  typing.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
  typing.c_cc[VEOL] = '\r';
  return typing;
}

ScoreTerminal::ScoreTerminal(int scoreFd) {
  termios saved{};
  // Only the foreground job may change the terminal; a background one reads what it is given.
  if (!isatty(scoreFd) || tcgetattr(scoreFd, &saved) != 0 || !InForeground(scoreFd)) return;
  termios typing = ScoreTypingSettings(saved);
  RegisterTerminal(scoreFd, saved, typing);
  if (tcsetattr(scoreFd, TCSANOW, &typing) != 0) {
    RegisterTerminal(-1, saved, saved);
    return;
  }
  fd_ = scoreFd;
  saved_ = saved;
}

ScoreTerminal::~ScoreTerminal() {
  if (fd_ < 0) return;
  RegisterTerminal(-1, saved_, saved_);
  if (!InForeground(fd_)) return;
  // Lines typed past the end of the tune are not handed to the shell as commands.
  tcflush(fd_, TCIFLUSH);
  tcsetattr(fd_, TCSANOW, &saved_);
}

bool InterruptBreakKeyboard::KeyWaiting() { return g_breakRequested == kBreakWaiting; }

int InterruptBreakKeyboard::TakeKey() {
  // The check and the wait with SIGINT held back, so that one arriving in between is not missed.
  sigset_t interrupt;
  sigset_t old;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigprocmask(SIG_BLOCK, &interrupt, &old);
  sigset_t waitMask = old;
  sigdelset(&waitMask, SIGINT);
  while (g_breakRequested != kBreakWaiting && !StopRequested()) sigsuspend(&waitMask);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  ThrowIfStopRequested();
  // Taken only between items, where the player acts on it at once.
  g_breakRequested = kBreakNone;
  return kBreakKey;
}

}  // namespace spieluhr
