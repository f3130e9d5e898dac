/*
 * Tells which note is sounding at the moment it is heard. The player's thread makes each text
 * complete, a line or a whole screen, and queues it with its due time at TimedWriter, whose own
 * thread sleeps until then and writes it, so a slow terminal does not hold up the tune. The two
 * threads share the queue and the closing flag under one mutex. FollowView copies the echo back
 * from its descriptor and walks it in step with the score positions to find a note's place.
 * PassBegan must precede the notes of a further pass, as positions then start again.
 */
#include "app/follow.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "music/tempo.h"
#include "platform/signals.h"
#include "score/player_state.h"
#include "score/stream.h"

namespace spieluhr {

namespace {

// Entering the terminal's other screen with the cursor hidden, and leaving it as it was.
constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[?25l\x1b[H";
// A char array, not a string_view, because RegisterScreen is given it as a C string; its static
// storage keeps that pointer good for the whole run.
constexpr char kLeaveScreen[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr std::string_view kMarkOn = "\x1b[7m";
constexpr std::string_view kMarkOff = "\x1b[27m";
constexpr std::string_view kClearToEnd = "\x1b[K";

std::string WrittenAccidental(const NoteEvent& note) {
  switch (note.written) {
    case Accidental::Sharp:
      return "is";
    case Accidental::Flat:
      // The flat of e or a adds only "s" (es, as), and the letter b alone already means the flat;
      // the others take "es", as in des.
      return note.letter == 'e' || note.letter == 'a' ? "s" : note.letter == 'b' ? "" : "es";
    case Accidental::Natural:
      return ":";
    case Accidental::None:
      return "";
  }
  return "";
}

std::string Clock(uint64_t ms) {
  char text[32];
  // 65500 ms gives "1:05.500". The minutes are not folded into hours, and even the largest count
  // fits the 32 bytes.
  std::snprintf(text, sizeof text, "%llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 60000),
                static_cast<unsigned long long>(ms / 1000 % 60), static_cast<unsigned long long>(ms % 1000));
  return text;
}

// The length of a note's text in the echo from `at`: letters, a natural, octave marks, digits, a dot.
std::size_t NoteLength(std::string_view echo, std::size_t at) {
  std::size_t end = at;
  auto take = [&](auto wanted) {
    while (end < echo.size() && wanted(echo[end])) ++end;
  };
  // Setting bit 0x20 folds capitals onto small letters. For "cis'4." the steps take cis, the mark,
  // the 4 and the dot: 6 bytes.
  take([](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; });
  if (end < echo.size() && echo[end] == ':') ++end;
  take([](char c) { return c == '\'' || c == ','; });
  take([](char c) { return c >= '0' && c <= '9'; });
  if (end < echo.size() && echo[end] == '.') ++end;
  // At least one byte, so that an item that is not a note still shows a mark.
  return std::max<std::size_t>(end - at, 1);
}

// Columns of the terminal a run of UTF-8 takes: one for each character.
bool StartsCharacter(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

}  // namespace

std::string NoteText(const NoteEvent& note) {
  std::string text(1, static_cast<char>(note.letter));
  text += WrittenAccidental(note);
  // The sign picks the mark: 2 gives two apostrophes, -1 one comma. The max keeps a negative count
  // from becoming a huge size_t.
  text.append(static_cast<std::size_t>(std::max<int>(note.octaveMarks, 0)), '\'');
  text.append(static_cast<std::size_t>(std::max<int>(-note.octaveMarks, 0)), ',');
  text += std::to_string(note.noteValue);
  if (note.dotted) text += '.';
  return text;
}

std::string FollowLine(const NoteEvent& note) {
  char hz[16];
  std::snprintf(hz, sizeof hz, "%u.00", static_cast<unsigned>(note.frequency));
  return Clock(note.atMs) + " " + std::to_string(note.position.line) + ":" + std::to_string(note.position.column) +
         " " + NoteText(note) + " " + hz + "\n";
}

TimedWriter::TimedWriter(int fd) : fd_(fd) {
  // The signals stay with the player's thread, whose waits they are to cut short.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  // A new thread inherits its maker's signal mask, so all is blocked before it starts and restored
  // after; blocking inside Run would leave a moment in which it could take a signal.
  pthread_sigmask(SIG_SETMASK, &all, &before);
  thread_ = std::thread([this] { Run(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

TimedWriter::~TimedWriter() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so that it cannot change between Run's test of it and Run's going to
    // sleep, which would lose the wake-up.
    closing_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void TimedWriter::At(Clock::time_point when, std::string text) {
  {
    std::lock_guard lock(mutex_);
    // Texts leave in the order of the calls; one with an earlier time still waits behind those
    // queued before it.
    waiting_.emplace_back(when, std::move(text));
  }
  wake_.notify_one();
}

void TimedWriter::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return closing_ || !waiting_.empty(); });
    // The wait ended with nothing queued, so the writer is closing; whatever was queued has been
    // written by now.
    if (waiting_.empty()) return;
    Clock::time_point when = waiting_.front().first;
    if (!closing_ && Clock::now() < when) {
      wake_.wait_until(lock, when, [&] { return closing_; });
      continue;
    }
    // Taken out of the queue before the lock is released, since At may add to it during the write.
    std::string text = std::move(waiting_.front().second);
    waiting_.pop_front();
    lock.unlock();
    // A terminal or pipe that fails takes no more; the player goes on.
    WriteAll(fd_, text.data(), text.size(), OnInterrupt::Retry, false);
    lock.lock();
  }
}

TimedWriter::Clock::time_point HeardAt(ToneDevice* device) {
  return TimedWriter::Clock::now() + std::chrono::milliseconds(device == nullptr ? 0 : device->DelayMs());
}

FollowView::FollowView(int terminalFd, int echoFd, ToneDevice& device, FollowRun run)
    : terminalFd_(terminalFd), echoFd_(echoFd), device_(device), run_(run) {
  // Registered before the first frame is queued, because that frame already enters the other
  // screen.
  RegisterScreen(terminalFd_, kLeaveScreen);
  writer_ = std::make_unique<TimedWriter>(terminalFd_);
  writer_->At(TimedWriter::Clock::now(), Frame(echo_.size(), "spieluhr --follow"));
}

FollowView::~FollowView() {
  // Writes the waiting frames and joins the thread first: each frame begins by entering the other
  // screen, so one written after the leaving sequence would bring it back.
  writer_.reset();
  RegisterScreen(-1, nullptr);
  ReadEcho();
  std::string leave = kLeaveScreen + echo_;
  WriteAll(terminalFd_, leave.data(), leave.size(), OnInterrupt::Retry, false);
}

void FollowView::ReadEcho() {
  char block[4096];
  for (;;) {
    // pread leaves the file offset alone; a plain read would move the one the player writes at
    // through the same descriptor.
    ssize_t n = pread(echoFd_, block, sizeof block, static_cast<off_t>(echo_.size()));
    if (n <= 0) return;
    std::size_t from = echo_.size();
    echo_.append(block, static_cast<std::size_t>(n));
    // Begins one byte before the new block, to find a CR LF split between two reads: a CR at 9 and
    // an LF at 10 start a line at 11.
    for (std::size_t i = from == 0 ? 0 : from - 1; i + 1 < echo_.size(); ++i) {
      if (echo_[i] == '\r' && echo_[i + 1] == '\n' && i + 2 > from) lineStarts_.push_back(i + 2);
    }
  }
}

void FollowView::TempoChanged(const TempoEvent& tempo) {
  tempo_ = tempo.tempo;
  if (!tempo.fromKey) return;
  // Told before the key's line is echoed: CR LF, "Tempo = ", the number, CR LF.
  ReadEcho();
  // For a tempo of 1900 that is 2 + 8 + 4 + 2 = 16 bytes, which EchoOffsetOf skips since they are
  // no part of the score.
  insertions_.emplace_back(echo_.size(), 2 + 8 + std::to_string(tempo.tempo).size() + 2);
}

void FollowView::PassBegan(const PassEvent& pass) {
  ReadEcho();
  passStart_ = scanOffset_ = echo_.size();
  scanAt_ = ScorePosition{};
  passStartMs_ = pass.atMs;
  pass_ = pass.pass;
  tempo_ = kStartTempo;
}

uint64_t FollowView::EchoOffsetOf(const ScorePosition& at) {
  // The scan only goes forward and resumes where the last note left it, so the positions asked for
  // within a pass must not go back. If the echo ends first, the result is its size, which Frame
  // shows without a mark.
  while (scanOffset_ < echo_.size() && !AtOrAfter(scanAt_, at)) {
    auto insertion =
        std::find_if(insertions_.begin(), insertions_.end(), [&](const auto& i) { return i.first == scanOffset_; });
    if (insertion != insertions_.end()) {
      scanOffset_ += insertion->second;
    } else if (echo_[scanOffset_] == '\r' && scanOffset_ + 1 < echo_.size() && echo_[scanOffset_ + 1] == '\n') {
      // CR LF is one line end of the score: from 1:1 at offset 0, "c4", CR LF puts 2:1 at offset
      // 4.
      scanOffset_ += 2;
      scanAt_ = ScorePosition{scanAt_.line + 1, 1};
    } else {
      ++scanOffset_;
      ++scanAt_.column;
    }
  }
  return scanOffset_;
}

std::string FollowView::Status(const NoteEvent& note) const {
  std::string status = Clock(note.atMs - passStartMs_);
  if (run_.passMs != 0) status += " / " + Clock(run_.passMs);
  if (tempo_ > 0) {
    // The quarter's beats per minute: "=" when the whole note's milliseconds give a whole number of them.
    status += (IsWholeQuartersPerMinute(tempo_) ? "  \xE2\x99\xA9 = " : "  \xE2\x99\xA9 \xE2\x89\x88 ") +
              std::to_string(RoundedQuartersPerMinute(tempo_));
  } else {
    status += "  tempo " + std::to_string(tempo_);
  }
  status += "  " + NoteText(note);
  if (note.frequency != 0) status += " " + std::to_string(note.frequency) + " Hz";
  if (run_.passes != 1)
    status += "  pass " + std::to_string(pass_) + (run_.passes == 0 ? "" : " of " + std::to_string(run_.passes));
  if (run_.keys) status += "  E end  S faster  L slower";
  return status;
}

void FollowView::Show(const NoteEvent& note) {
  ReadEcho();
  // The frame is built from the echo as it stands now, though it is shown only when the note is
  // heard.
  uint64_t markAt = EchoOffsetOf(note.position);
  writer_->At(HeardAt(&device_), Frame(markAt, Status(note)));
}

std::string FollowView::Frame(uint64_t markAt, const std::string& status) const {
  winsize size{};
  // An unknown size, or one without room for a row of echo above the status, counts as 24 by 80.
  if (ioctl(terminalFd_, TIOCGWINSZ, &size) != 0 || size.ws_row < 2 || size.ws_col < 1) size = winsize{24, 80, 0, 0};
  const std::size_t rows = size.ws_row - 1u;
  const std::size_t width = size.ws_col;
  const std::size_t last = lineStarts_.size() - 1;
  // The row whose start is the last one not after the mark: with starts 0, 11 and 20, offset 11 is
  // in row 1.
  auto markRow = static_cast<std::size_t>(std::upper_bound(lineStarts_.begin(), lineStarts_.end(), markAt) -
                                          lineStarts_.begin() - 1);
  // The last rows that fit: 30 lines on 23 rows start at row 7. The next line moves the start up
  // when the mark lies above that.
  std::size_t first = last + 1 > rows ? last + 1 - rows : 0;
  first = std::min(first, markRow);
  bool marked = markAt < echo_.size();
  std::size_t markEnd = marked ? markAt + NoteLength(echo_, markAt) : 0;

  std::string frame(kEnterScreen);
  for (std::size_t row = first; row < first + rows; ++row) {
    if (row <= last) {
      std::size_t from = lineStarts_[row];
      std::size_t to = row < last ? lineStarts_[row + 1] - 2 : echo_.size();
      std::size_t columns = 0;
      bool inMark = false;
      for (std::size_t i = from; i < to; ++i) {
        // Only the first byte of a character counts, so a line is cut between characters, never
        // inside one.
        if (StartsCharacter(echo_[i]) && columns++ == width) break;
        if (marked && i == markAt) frame += kMarkOn;
        inMark = inMark || (marked && i == markAt);
        auto byte = static_cast<unsigned char>(echo_[i]);
        // A control character would move the cursor or change the terminal; a space keeps the
        // column.
        frame += byte < ' ' || byte == 0x7F ? ' ' : echo_[i];
        if (inMark && i + 1 == markEnd) {
          frame += kMarkOff;
          inMark = false;
        }
      }
      // The line was cut or ended inside the mark; without this the reverse video would run on.
      if (inMark) frame += kMarkOff;
    }
    frame += kClearToEnd;
    frame += "\r\n";
  }
  std::size_t columns = 0;
  for (char c : status) {
    if (StartsCharacter(c) && columns++ == width) break;
    frame += c;
  }
  // No line end follows: on the last row it would scroll the screen.
  frame += kClearToEnd;
  return frame;
}

}  // namespace spieluhr
