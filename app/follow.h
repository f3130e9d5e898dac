#pragma once
// --follow: the note that is sounding, shown when it is heard (a sound card's buffer
// later than the player gets to it). On a terminal the echo with the sounding note
// marked and one status line below it; elsewhere one line per note or rest.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "score/events.h"
#include "score/platform.h"

namespace spieluhr {

/// The note as the score writes it, plainly: letter, accidental, octave marks, value, dot ("cis'4.").
std::string NoteText(const NoteEvent& note);

/// "M:SS.mmm LINE:COLUMN TEXT HZ" for a note or rest, and a line end.
std::string FollowLine(const NoteEvent& note);

/// Writes texts to a descriptor at their times, in order, on a thread of its own with every signal blocked.
class TimedWriter {
 public:
  using Clock = std::chrono::steady_clock;
  explicit TimedWriter(int fd);
  /// The texts still waiting are written at once.
  ~TimedWriter();
  TimedWriter(const TimedWriter&) = delete;
  TimedWriter& operator=(const TimedWriter&) = delete;

  void At(Clock::time_point when, std::string text);

 private:
  void Run();

  int fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<Clock::time_point, std::string>> waiting_;
  bool closing_ = false;
  std::thread thread_;
};

/// When what the player does now is heard on `device`; now when there is none (a rendering).
TimedWriter::Clock::time_point HeardAt(ToneDevice* device);

/// The lines for a pipe or a file: one per note or rest, written to `fd` when it is heard on `device`.
class FollowLines final : public PlayListener {
 public:
  FollowLines(int fd, ToneDevice* device) : device_(device), writer_(fd) {}
  void Note(const NoteEvent& note) override { writer_.At(HeardAt(device_), FollowLine(note)); }
  void Rest(const NoteEvent& note) override { writer_.At(HeardAt(device_), FollowLine(note)); }

 private:
  ToneDevice* device_;
  TimedWriter writer_;
};

/// What the status line tells of the whole run, known before it starts.
struct FollowRun {
  uint64_t passMs = 0;  ///< the length of one pass; 0 when it cannot be known
  uint32_t passes = 1;  ///< 0: until E
  bool keys = false;    ///< the keys E, S and L act
};

/// The terminal view: the echo, read back from `echoFd` as the player writes it, on the terminal's other
/// screen with the sounding note in reverse video and a status line on the last row. When it goes, the
/// terminal's own screen comes back and shows the echo as a run without --follow would have.
class FollowView final : public PlayListener {
 public:
  FollowView(int terminalFd, int echoFd, ToneDevice& device, FollowRun run);
  ~FollowView() override;
  FollowView(const FollowView&) = delete;
  FollowView& operator=(const FollowView&) = delete;

  void Note(const NoteEvent& note) override { Show(note); }
  void Rest(const NoteEvent& note) override { Show(note); }
  void TempoChanged(const TempoEvent& tempo) override;
  void PassBegan(const PassEvent& pass) override;

 private:
  void Show(const NoteEvent& note);
  void ReadEcho();
  /// Where score position `at` of this pass stands in the echo.
  uint64_t EchoOffsetOf(const ScorePosition& at);
  std::string Status(const NoteEvent& note) const;
  std::string Frame(uint64_t markAt, const std::string& status) const;

  int terminalFd_;
  int echoFd_;
  ToneDevice& device_;
  FollowRun run_;
  std::string echo_;  ///< the echo so far
  std::vector<std::size_t> lineStarts_{0};
  std::size_t passStart_ = 0;  ///< where this pass's echo begins
  uint64_t passStartMs_ = 0;
  uint64_t pass_ = 1;
  int16_t tempo_ = kStartTempo;
  std::vector<std::pair<std::size_t, std::size_t>> insertions_;  ///< each "Tempo =" line of a key: offset, length
  std::size_t scanOffset_ = 0;  ///< the echo read up to here for positions of this pass
  ScorePosition scanAt_;
  std::unique_ptr<TimedWriter> writer_;
};

}  // namespace spieluhr
