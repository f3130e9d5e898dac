#include "app/check.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "app/item_watcher.h"
#include "player/player.h"
#include "score/program_end.h"

namespace spieluhr {

namespace {

// Counts notes and rests and keeps the time; every wait is one item, a note when a tone was started.
class CountingDevice final : public ToneDevice {
 public:
  explicit CountingDevice(CheckReport& report) : report_(report) {}

  void StartTone(uint16_t hz) override {
    sounding_ = true;
    hz_ = hz;
  }
  void StopTone() override { sounding_ = false; }
  void WaitMs(uint16_t ms) override {
    report_.lengthMs += ms;
    if (!sounding_) {
      ++report_.rests;
      return;
    }
    report_.lowestHz = report_.notes == 0 ? hz_ : std::min(report_.lowestHz, hz_);
    report_.highestHz = std::max(report_.highestHz, hz_);
    ++report_.notes;
  }

 private:
  CheckReport& report_;
  bool sounding_ = false;
  uint16_t hz_ = 0;
};

std::string DescribeCharacter(uint8_t c) {
  if (c == kLF) return "a line feed without a carriage return before it";
  if (c == '\t') return "a tab";
  char text[16];
  if (c > ' ' && c < 127) {
    std::snprintf(text, sizeof text, "'%c'", c);
  } else {
    std::snprintf(text, sizeof text, "the byte 0x%02X", c);
  }
  return text;
}

}  // namespace

CheckReport CheckScore(PlayerState& s, int scoreFd) {
  CheckReport report;
  CountingDevice device(report);
  // The player asks the keyboard after every item that did not end the tune, so the
  // item that ends it began where the reader stood at the last question.
  ScorePosition itemStart;
  int16_t tempo = 0;
  double referencePitch = 0;
  ItemWatcher watcher([&] {
    itemStart = s.input.taken;
    if (s.Tempo != tempo) ++report.tempoChanges;
    if (s.ReferencePitch != referencePitch) ++report.referencePitchChanges;
    tempo = s.Tempo;
    referencePitch = s.ReferencePitch;
  });
  s.output.discard = true;
  try {
    StartPlayer(s, scoreFd, STDOUT_FILENO, Platform{&device, &watcher});
    itemStart = s.input.taken;
    tempo = s.Tempo;
    referencePitch = s.ReferencePitch;
    PlayScore(s);
    // The closing pause is no part of the tune.
    report.lengthMs -= 50;
    --report.rests;
    if (s.Frequency == kStop) {
      // A wrong character is refused before the reader moves on; a 1 Hz note has been read whole.
      if (s.CurrentChar != ' ' && s.input.taken == itemStart) {
        std::string hint = s.CurrentChar == kLF ? " (score lines end with CR LF or CR alone)" : "";
        report.fault = ScoreFault{itemStart, DescribeCharacter(s.CurrentChar) + " cannot begin a note" + hint};
      } else {
        report.fault = ScoreFault{itemStart, "this note works out at 1 Hz, which stops the tune"};
      }
    }
  } catch (const ProgramEnd& end) {
    if (end.kind == ProgramEnd::Kind::Immediate) {
      std::string found = s.CurrentChar == ' ' ? "the score ends" : "found " + DescribeCharacter(s.CurrentChar);
      report.fault = ScoreFault{
          itemStart, "a key signature command needs a note letter (c d e f g a h) after it, but " + found +
                         "; the program ends here at once"};
    } else {
      report.readError = end.number;
    }
  }
  return report;
}

std::string FormatSummary(const CheckReport& report) {
  char text[512];
  uint64_t ms = report.lengthMs;
  std::string lowest = report.notes == 0 ? "-" : std::to_string(report.lowestHz) + " Hz";
  std::string highest = report.notes == 0 ? "-" : std::to_string(report.highestHz) + " Hz";
  std::snprintf(text, sizeof text,
                "length                   %" PRIu64 ":%02" PRIu64 ".%03" PRIu64 "\n"
                "notes                    %" PRIu64 "\n"
                "rests                    %" PRIu64 "\n"
                "lowest                   %s\n"
                "highest                  %s\n"
                "tempo changes            %" PRIu64 "\n"
                "reference pitch changes  %" PRIu64 "\n",
                ms / 60000, ms / 1000 % 60, ms % 1000, report.notes, report.rests, lowest.c_str(),
                highest.c_str(), report.tempoChanges, report.referencePitchChanges);
  return text;
}

std::string FormatFault(const std::string& scoreName, const ScoreFault& fault) {
  return scoreName + ":" + std::to_string(fault.position.line) + ":" + std::to_string(fault.position.column) +
         ": " + fault.reason;
}

}  // namespace spieluhr
