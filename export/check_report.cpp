/*
 * Checks a score by running it through the player with a listener that counts notes, rests and
 * changes straight into the report. The listener also keeps the end event, which RunCheck reads
 * once the player has returned and turns into a fault with its place in the score, or into a read
 * error. The two format functions make the text for the user from these results.
 */
#include "export/check_report.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "player/player.h"

namespace spieluhr {

namespace {

// Counts what the tune plays; a note whose pitch is 0 sounds no tone and counts as a rest.
class CheckListener final : public PlayListener {
 public:
  explicit CheckListener(CheckReport& report) : report_(report) {}

  void Note(const NoteEvent& note) override {
    if (note.frequency == kRest) {
      Rest(note);
      return;
    }
    report_.lengthMs += note.durationMs;
    // While notes is 0 there is no earlier pitch to compare with, so the first note sets the
    // lowest one. The count must therefore go up after this line.
    report_.lowestHz = report_.notes == 0 ? note.frequency : std::min(report_.lowestHz, note.frequency);
    report_.highestHz = std::max(report_.highestHz, note.frequency);
    ++report_.notes;
  }
  void Rest(const NoteEvent& rest) override {
    report_.lengthMs += rest.durationMs;
    ++report_.rests;
  }
  void TempoChanged(const TempoEvent& change) override {
    // A command that repeats the value in force is no change. Going from the start tempo to
    // another, stating that again and going back counts 2.
    if (change.tempo != tempo_) ++report_.tempoChanges;
    tempo_ = change.tempo;
  }
  void ReferencePitchChanged(const ReferencePitchEvent& change) override {
    if (change.referencePitch != referencePitch_) ++report_.referencePitchChanges;
    referencePitch_ = change.referencePitch;
  }
  void Ended(const EndEvent& end) override { end_ = end; }

  const EndEvent& End() const { return end_; }

 private:
  CheckReport& report_;
  int16_t tempo_ = kStartTempo;
  double referencePitch_ = kStartReferencePitch;
  EndEvent end_;
};

std::string DescribeCharacter(uint8_t c) {
  if (c == kLF) return "a line feed without a carriage return before it";
  if (c == '\t') return "a tab";
  char text[16];
  // Visible ASCII is shown in quotes, the rest as hex: x gives 'x', and a space gives the byte
  // 0x20. The longest text here takes 14 of the 16 bytes with its terminator.
  if (c > ' ' && c < 127) {
    std::snprintf(text, sizeof text, "'%c'", c);
  } else {
    std::snprintf(text, sizeof text, "the byte 0x%02X", c);
  }
  return text;
}

}  // namespace

std::optional<ScoreFault> ScoreFaultOf(const EndEvent& end) {
  // A space as the end event's character is read as the end of the score. Only the key signature
  // case uses this text.
  std::string found = end.character == ' ' ? "the score ends" : "found " + DescribeCharacter(end.character);
  switch (end.reason) {
    case EndReason::WrongCharacter: {
      std::string hint = end.character == kLF ? " (score lines end with CR LF or CR alone)" : "";
      return ScoreFault{end.position, DescribeCharacter(end.character) + " cannot begin a note" + hint};
    }
    case EndReason::StopNote:
      return ScoreFault{end.position, "this note works out at 1 Hz, which stops the tune"};
    case EndReason::KeySignatureAbort:
      return ScoreFault{end.position, "a key signature command needs a note letter (c d e f g a h) after it, but " +
                                          found + "; the program ends here at once"};
    // Other ends are no fault of the score. RunCheck handles a read error separately.
    default:
      return std::nullopt;
  }
}

CheckReport RunCheck(PlayerState& s, int scoreFd, int16_t transpose) {
  CheckReport report;
  CheckListener listener(report);
  InstantDevice device;
  NoKeyboard keys;
  // The listener is passed by address and writes to report, so both must live until RunPlayer
  // returns.
  PlayerConfig config{.quietEcho = true, .reportRuntimeError = false, .listeners = {&listener}, .transpose = transpose};
  report.signal = RunPlayer(s, scoreFd, STDOUT_FILENO, Platform{&device, &keys}, config).signal;
  const EndEvent& end = listener.End();
  report.fault = ScoreFaultOf(end);
  if (end.reason == EndReason::ReadError) report.readError = end.errorNumber;
  return report;
}

std::string FormatSummary(const CheckReport& report) {
  char text[512];
  uint64_t ms = report.lengthMs;
  std::string lowest = report.notes == 0 ? "-" : std::to_string(report.lowestHz) + " Hz";
  std::string highest = report.notes == 0 ? "-" : std::to_string(report.highestHz) + " Hz";
  // Minutes are not split into hours: 3725042 ms gives 62:05.042. The buffer has room for every
  // count at its full 20 digits. Without notes the pitches show as "-".
  std::snprintf(text, sizeof text,
                "length                   %" PRIu64 ":%02" PRIu64 ".%03" PRIu64
                "\n"
                "notes                    %" PRIu64
                "\n"
                "rests                    %" PRIu64
                "\n"
                "lowest                   %s\n"
                "highest                  %s\n"
                "tempo changes            %" PRIu64
                "\n"
                "reference pitch changes  %" PRIu64 "\n",
                ms / 60000, ms / 1000 % 60, ms % 1000, report.notes, report.rests, lowest.c_str(), highest.c_str(),
                report.tempoChanges, report.referencePitchChanges);
  return text;
}

// Gives name:line:column: reason, the form compilers use, as in "tune.txt:3:7: 'x' cannot begin a
// note".
std::string FormatFault(const std::string& scoreName, const ScoreFault& fault) {
  return scoreName + ":" + std::to_string(fault.position.line) + ":" + std::to_string(fault.position.column) + ": " +
         fault.reason;
}

}  // namespace spieluhr
