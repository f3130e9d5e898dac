#pragma once
// Every end of the program other than the orderly one travels as a ProgramEnd,
// thrown where it happens and turned into flushing, silence and an exit code
// by RunPlayer, so that all of them can be tested in-process.

#include <cstdint>

namespace spieluhr {

/// Where a run-time error was met; shown as "SSSS:OOOO" in the report.
struct ErrorPlace {
  uint16_t segment = 0;
  uint16_t offset = 0;
};

inline constexpr ErrorPlace kPlaceReadScore{0x0001, 0x0010};   ///< refilling the score buffer
inline constexpr ErrorPlace kPlaceWriteEcho{0x0002, 0x0020};   ///< writing the echo during play
inline constexpr ErrorPlace kPlaceFinalWrite{0x0002, 0x0030};  ///< writing out the echo at the end

/// Error number for a write to a file that stored fewer bytes than asked.
inline constexpr int kShortWriteError = 101;

struct ProgramEnd {
  enum class Kind {
    Immediate,     ///< key-signature command without a note letter: exit 0 at once
    Break,         ///< the break key: exit 255
    RuntimeError,  ///< failed read or write: report, exit with the error number
    Signal,        ///< a terminating signal arrived: clean up, then die of it
  };
  Kind kind;
  int number = 0;  ///< error number, or signal number
  ErrorPlace place{};
};

}  // namespace spieluhr
