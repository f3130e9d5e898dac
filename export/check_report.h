#pragma once
// What --check tells of a score: the tune run on a virtual clock with no sound
// and no echo, summed up, and the fault that stopped it, if any.

#include <cstdint>
#include <optional>
#include <string>

#include "score/events.h"
#include "score/player_state.h"

namespace spieluhr {

/// Why a score stopped before its end, and where.
struct ScoreFault {
  ScorePosition position;
  std::string reason;  ///< plain English, no position
};

struct CheckReport {
  uint64_t lengthMs = 0;  ///< notes and rests, without the closing pause
  uint64_t notes = 0;
  uint64_t rests = 0;
  uint16_t lowestHz = 0;  ///< of the notes; 0 when there are none
  uint16_t highestHz = 0;
  uint64_t tempoChanges = 0;           ///< times the tempo took a new value
  uint64_t referencePitchChanges = 0;  ///< times the reference pitch took a new value
  std::optional<ScoreFault> fault;
  int readError = 0;  ///< error number of a failed read of the score, else 0
  int signal = 0;     ///< the terminating signal that stopped the reading, else 0
};

/// The fault that ended a tune early, or nothing when it ended as a tune may.
std::optional<ScoreFault> ScoreFaultOf(const EndEvent& end);

/// Runs the score read from `scoreFd` on a virtual clock with no echo, sound or keys, every note moved by
/// `transpose` semitones, and sums it up.
CheckReport RunCheck(PlayerState& s, int scoreFd, int16_t transpose = 0);

/// The summary lines for stdout.
std::string FormatSummary(const CheckReport& report);

/// "NAME:LINE:COLUMN: reason" without the line break.
std::string FormatFault(const std::string& scoreName, const ScoreFault& fault);

}  // namespace spieluhr
