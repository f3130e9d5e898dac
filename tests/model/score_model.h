#pragma once
// A second, deliberately plain interpreter of the score notation, written from
// the rules of the notation and sharing no code with the player. It says where
// the score ends, which bytes of a text line "^" removes, where the program's
// own messages go and what the keys, the tones and the exit code are; the
// fuzzer and the process tests hold the real program against it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace spieluhr::model {

/// Key code of the break key in a key script.
inline constexpr int kModelBreakKey = -1;

/// A key pressed at a virtual time.
struct ModelKey {
  uint64_t atMs;
  int code;  ///< 0..255, or kModelBreakKey
};

/// One tone as the loop asks for it: start and length in virtual ms.
struct ModelTone {
  uint64_t startMs;
  uint16_t hz;
  uint64_t lengthMs;
};

/// A message line of the program, written when `offset` bytes of the score had been taken.
struct ModelMessage {
  std::size_t offset;
  std::string text;  ///< without the line breaks around it
};

/// How the score ended.
enum class ModelEnd {
  EndOfInput,  ///< physical end or Ctrl-Z
  EndCommand,  ///< "%E"
  WrongChar,   ///< "Falsches Zeichen"
  StopValue,   ///< a note of exactly 1 Hz
  EndKey,      ///< the key E
  KeyAbort,    ///< a key-signature command without a note letter
  BreakKey,    ///< the break key
};

/// Everything the model predicts for one run.
struct ModelRun {
  std::size_t consumed = 0;            ///< bytes of the score taken (and so echoed, bar `removed`)
  std::vector<std::size_t> removed;    ///< offsets of blanks and "_" that a "^" swallowed
  std::vector<ModelMessage> messages;  ///< in the order written
  ModelEnd end = ModelEnd::EndOfInput;
  int exitCode = 0;
  uint64_t loopPasses = 0;
  uint64_t endMs = 0;            ///< virtual time at the end, the final pause included
  std::vector<ModelTone> tones;  ///< only when asked for
  std::vector<uint16_t> waits;   ///< only when asked for
};

/// Runs the score with the keys (ordered by time, stable) on a virtual clock.
ModelRun RunScoreModel(std::string_view score, std::vector<ModelKey> keys = {}, bool recordTimeline = false);

/// The exact bytes the program writes for `score`: the taken bytes with CR LF line ends, minus the
/// removed ones, with each message on a line of its own.
std::string ExpectedEcho(std::string_view score, const ModelRun& run);

}  // namespace spieluhr::model
