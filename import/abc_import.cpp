#include "import/abc_import.h"

#include "import/abc/emitter.h"
#include "import/abc/playing_order.h"
#include "import/abc/text.h"
#include "import/abc/tune_reader.h"
#include "import/abc/warning_log.h"
#include "import/import_error.h"

namespace spieluhr {
namespace {

using abc::SourceLine;

std::string WithoutLeadingZeros(std::string_view digits) {
  size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? "0" : std::string(digits.substr(first));
}

/// The number of an "X:" line as its digits without leading zeros, so that any number written can be chosen;
/// none when it has no number.
std::optional<std::string> TuneNumber(std::string_view line) {
  std::string_view v = abc::Trim(line.substr(2));
  size_t digits = 0;
  while (digits < v.size() && abc::IsDigit(v[digits])) ++digits;
  if (digits == 0) return std::nullopt;
  return WithoutLeadingZeros(v.substr(0, digits));
}

bool IsTuneStart(std::string_view line) { return line.size() >= 2 && line[0] == 'X' && line[1] == ':'; }

/// The lines before the first tune, and those of the tune chosen (from its X: line to an empty line).
struct ChosenTune {
  std::vector<SourceLine> fileHeader;
  std::vector<SourceLine> lines;
  std::string number;
};

ChosenTune ChooseTune(std::string_view text, const std::optional<std::string>& wanted) {
  ChosenTune chosen;
  bool sawTune = false, inTune = false;
  abc::ForEachLine(text, [&](const SourceLine& line) {
    const bool tuneStart = IsTuneStart(line.text);
    if (inTune) {
      // A tune ends at an empty line or at the next tune.
      if (abc::Trim(line.text).empty() || tuneStart) return false;
      chosen.lines.push_back(line);
      return true;
    }
    if (tuneStart) {
      sawTune = true;
      const std::optional<std::string> n = TuneNumber(line.text);
      if (!wanted || (n && *n == WithoutLeadingZeros(*wanted))) {
        inTune = true;
        chosen.number = n.value_or("");
        chosen.lines.push_back(line);
      }
    } else if (!sawTune) {
      chosen.fileHeader.push_back(line);
    }
    return true;
  });
  if (!inTune) {
    const SourcePlace place = abc::Place(1, 0);
    if (!sawTune) throw ImportError(place, "no tune: no line starts with X:");
    throw ImportError(place, "no tune X:" + *wanted + " in this file");
  }
  return chosen;
}

// Editors on some systems begin a UTF-8 file with a byte-order mark; it is no part of the tune.
std::string_view WithoutByteOrderMark(std::string_view bytes) {
  return bytes.substr(0, 3) == "\xEF\xBB\xBF" ? bytes.substr(3) : bytes;
}

}  // namespace

bool LooksLikeAbc(std::string_view bytes) {
  bytes = WithoutByteOrderMark(bytes);
  if (bytes.substr(0, 4) == "%abc") return true;
  bool found = false;
  abc::ForEachLine(bytes.substr(0, 65536), [&](const SourceLine& line) {
    if (IsTuneStart(line.text)) {
      const std::string_view rest = abc::Trim(line.text.substr(2));
      found = !rest.empty() && abc::IsDigit(rest[0]);
    }
    return !found;
  });
  return found;
}

ImportedTune ImportAbc(std::string_view text, const AbcImportOptions& options) {
  const ChosenTune chosen = ChooseTune(WithoutByteOrderMark(text), options.tune);
  abc::WarningLog log;
  bool rounded = false;
  const abc::WrittenTune written = abc::ReadTune(chosen.fileHeader, chosen.lines, options, log, rounded);
  const abc::PlayingOrder order = abc::LayOutRepeats(written.elements, written.partOrder);
  for (const ImportWarning& warning : order.warnings) log.Warn(warning.place, warning.text);

  ImportedTune tune;
  tune.ticksPerQuarter = kAbcTicksPerQuarter;
  tune.title = written.title;
  tune.composer = written.composer;
  abc::EmitTune(written, order.played, tune, log, rounded);
  tune.warnings = log.Finish(rounded);
  tune.origin = options.sourceName.empty() ? std::string() : options.sourceName + ", ";
  tune.origin += "tune X:" + chosen.number;
  if (!options.voiceName.empty()) tune.origin += ", voice " + options.voiceName;
  return tune;
}

}  // namespace spieluhr
