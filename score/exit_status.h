#pragma once
// Every exit status the program ends with, in one place. A failed read or write of the score or the
// echo ends it with the system's error number instead, after the run-time error report.

namespace spieluhr {

inline constexpr int kExitFaultFound = 1;     ///< --check found a fault in the score
inline constexpr int kExitHelpLost = 1;       ///< the help could not be written, as GNU tools have it
inline constexpr int kExitUsage = 2;          ///< a wrong command line
inline constexpr int kExitBadInput = 65;      ///< FILE cannot be imported (sysexits.h: EX_DATAERR)
inline constexpr int kExitNoInput = 66;       ///< FILE cannot be opened (EX_NOINPUT)
inline constexpr int kExitDeviceError = 69;   ///< the device asked for is not there (EX_UNAVAILABLE)
inline constexpr int kExitCannotCreate = 73;  ///< the output file cannot be created (EX_CANTCREAT)
inline constexpr int kExitWriteFailed = 74;   ///< writing the output file or standard output failed (EX_IOERR)
inline constexpr int kExitSetId = 77;         ///< started set-user-ID or set-group-ID (EX_NOPERM)
inline constexpr int kExitBreak = 255;        ///< the break key ended the tune

}  // namespace spieluhr
