#pragma once
// The formats the player's events are exported to, one row each: the program's
// help, --format, the extensions of -o and the making of the exporter loop over it.

#include <memory>
#include <string_view>
#include <vector>

#include "export/exporter.h"

namespace spieluhr {

/// The settings of ExportOptions beyond the names that a format can take, as bits of `ExportFormat::takes`.
enum ExportSetting : uint8_t {
  kMeterSetting = 1 << 0,
  kNameSetting = 1 << 1,
};

struct ExportFormat {
  std::string_view name;                     ///< as --format names it
  std::vector<std::string_view> extensions;  ///< lower case, without the dot
  std::string_view title;                    ///< in messages: "MusicXML"
  std::string_view kind;                     ///< in the help: what the file holds
  std::unique_ptr<Exporter> (*make)(const ExportOptions& options);
  uint8_t takes;  ///< the ExportSetting bits it reads; the others do nothing for it
};

/// Every export format, in the order the help lists them.
const std::vector<ExportFormat>& ExportFormats();

/// The export format that writes files named `extension` (lower case, without the dot), or null.
const ExportFormat* ExportFormatWithExtension(std::string_view extension);

}  // namespace spieluhr
