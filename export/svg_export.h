#pragma once
// The tune as a picture, a piano roll in SVG 1.1: time to the right in rows
// like the lines of a page, pitch upward against a keyboard strip with our
// note names, text lines and tempo, key and pitch changes marked where they
// happen, and a ruler in seconds. Self-contained: no scripts, no fonts to fetch.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "export/exporter.h"

namespace spieluhr {

/// How the roll is laid out: one row of the page holds this many ms at this many px per second.
inline constexpr uint64_t kSvgRowMs = 15000;
inline constexpr int kSvgPxPerSecond = 80;
inline constexpr int kSvgMargin = 12;
inline constexpr int kSvgKeyboardWidth = 40;
inline constexpr int kSvgLaneHeight = 10;

class SvgExporter final : public Exporter {
 public:
  explicit SvgExporter(const ExportOptions& options);

  void Note(const NoteEvent& note) override;
  void Rest(const NoteEvent& rest) override;
  void TempoChanged(const TempoEvent& tempo) override;
  void ReferencePitchChanged(const ReferencePitchEvent& pitch) override;
  void KeySignatureMarked(const KeySignatureEvent& mark) override;
  void TextLine(const TextLineEvent& text) override;
  void PassBegan(const PassEvent& pass) override;
  void Ended(const EndEvent& end) override;
  std::string Finish(std::vector<std::string>& warnings) override;

 private:
  enum class MarkKind : uint8_t { Text, Tempo, Key, Pitch };
  struct Bar {
    uint64_t atMs;
    uint16_t lengthMs;
    int key;
    std::string name;
  };
  struct Mark {
    uint64_t atMs;
    MarkKind kind;
    std::string label;
  };

  void AddMark(uint64_t atMs, MarkKind kind, std::string label);
  void Reach(uint64_t ms) { endMs_ = ms > endMs_ ? ms : endMs_; }

  std::string title_;
  std::vector<Bar> bars_;
  std::vector<Mark> marks_;
  std::array<Accidental, 7> keySignature_{};  ///< by letter c d e f g a h
  uint64_t endMs_ = 0;
};

}  // namespace spieluhr
