/*
 * Joins the sound formats and the exports into one table, built on first use, and answers lookups
 * and help texts from it. Both lookups lower their input and walk the table in order, so the first
 * match wins. Entries hold pointers into the lists they came from, which must therefore stay in
 * place as long as the table is used.
 */
#include "app/output_formats.h"

#include <algorithm>
#include <cctype>

#include "app/score_export.h"

namespace spieluhr {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for a negative char, as a byte
// above 0x7f may be.
std::string Lowered(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

/// "a, b or c".
std::string Listed(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Three items give "a, b or c", two give "a or b"; a single one gets no separator.
    if (i > 0) text += i + 1 == items.size() ? " or " : ", ";
    text += items[i];
  }
  return text;
}

}  // namespace

const std::vector<OutputFormat>& OutputFormats() {
  static const std::vector<OutputFormat> formats = [] {
    std::vector<OutputFormat> all;
    for (const SoundFormat& sound : SoundFormats())
      all.push_back(
          {OutputKind::Sound, sound.name, &sound.extensions, sound.title, "sound", sound.highestRate, &sound, nullptr});
    // Addresses rather than copies are gathered, since IsScore recognises the score by the address
    // of its exporter.
    std::vector<const ExportFormat*> exports;
    for (const ExportFormat& exporter : ExportFormats()) exports.push_back(&exporter);
    exports.push_back(&ScoreExportFormat());
    for (const ExportFormat* exporter : exports)
      all.push_back({OutputKind::Export, exporter->name, &exporter->extensions, exporter->title, exporter->kind, 0,
                     nullptr, exporter});
    return all;
  }();
  return formats;
}

const OutputFormat* OutputFormatNamed(std::string_view name) {
  std::string lowered = Lowered(name);
  for (const OutputFormat& format : OutputFormats()) {
    if (format.name == lowered ||
        std::find(format.extensions->begin(), format.extensions->end(), lowered) != format.extensions->end())
      return &format;
  }
  return nullptr;
}

const OutputFormat* OutputFormatForPath(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: "out.d/tune" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return nullptr;
  std::string extension = Lowered(path.substr(dot + 1));
  for (const OutputFormat& format : OutputFormats()) {
    if (std::find(format.extensions->begin(), format.extensions->end(), extension) != format.extensions->end())
      return &format;
  }
  return nullptr;
}

bool IsScore(const OutputFormat& format) { return format.exporter == &ScoreExportFormat(); }

std::string RenderedExtensions() {
  std::vector<std::string> extensions;
  for (const OutputFormat& format : OutputFormats()) {
    for (std::string_view extension : *format.extensions) extensions.push_back("." + std::string(extension));
  }
  return Listed(extensions);
}

std::vector<std::string> RenderedFormatsByKind() {
  // Formats of one kind in a row share it: ".wav .flac .ogg (sound)".
  std::vector<std::string> groups;
  std::string_view kind;
  for (const OutputFormat& format : OutputFormats()) {
    // Only neighbours are joined, so a kind that comes back later in the table opens a second
    // group.
    if (groups.empty() || format.helpKind != kind) {
      if (!groups.empty()) groups.back() += " (" + std::string(kind) + ")";
      groups.emplace_back();
      kind = format.helpKind;
    }
    for (std::string_view extension : *format.extensions)
      groups.back() += (groups.back().empty() ? "." : " .") + std::string(extension);
  }
  // No change of kind follows the last group, so its label is added here.
  if (!groups.empty()) groups.back() += " (" + std::string(kind) + ")";
  return groups;
}

}  // namespace spieluhr
