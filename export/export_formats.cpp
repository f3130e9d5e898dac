/*
 * Keeps the table of export formats: a row ties a name and its file extensions to the function
 * that makes the exporter.
 */
#include "export/export_formats.h"

#include <algorithm>

#include "export/abc_export.h"
#include "export/lilypond_export.h"
#include "export/midi_export.h"
#include "export/musicxml_export.h"
#include "export/rtttl_export.h"
#include "export/svg_export.h"

namespace spieluhr {

namespace {

// Each instance has the exact signature of ExportFormat::make, so a table row can hold it as a
// plain function pointer.
template <typename Made>
std::unique_ptr<Exporter> Make(const ExportOptions& options) {
  return std::make_unique<Made>(options);
}

}  // namespace

const std::vector<ExportFormat>& ExportFormats() {
  static const std::vector<ExportFormat> formats = {
      {"midi", {"mid", "midi"}, "MIDI", "MIDI", Make<MidiExporter>, 0},
      {"svg", {"svg"}, "SVG", "a picture", Make<SvgExporter>, 0},
      {"abc", {"abc"}, "ABC", "ABC", Make<AbcExporter>, kMeterSetting},
      {"rtttl", {"rtttl"}, "RTTTL", "ringtone", Make<RtttlExporter>, kNameSetting},
      {"ly", {"ly"}, "LilyPond", "LilyPond sheet music", Make<LilyPondExporter>, kMeterSetting},
      {"musicxml", {"musicxml"}, "MusicXML", "MusicXML sheet music", Make<MusicXmlExporter>, kMeterSetting},
  };
  return formats;
}

// The match is exact, so "MID" or ".mid" finds nothing. The result points into the static table,
// which nothing changes after it is built.
const ExportFormat* ExportFormatWithExtension(std::string_view extension) {
  for (const ExportFormat& format : ExportFormats()) {
    if (std::find(format.extensions.begin(), format.extensions.end(), extension) != format.extensions.end())
      return &format;
  }
  return nullptr;
}

}  // namespace spieluhr
