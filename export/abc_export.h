#pragma once
// The tune in ABC notation (2.1) for ABC tools: one voice, L:1/8, the tempo as
// Q:1/4=N, the key signature in K: (by name where it is a common key, else as
// its accidentals), note values and dots as lengths, values that are not
// powers of two as one-note tuplets. Without a meter a bar line stands at each
// line end of the score; --meter bars the music and ties notes over bar lines.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "export/exporter.h"

namespace spieluhr {

class AbcExporter final : public Exporter {
 public:
  explicit AbcExporter(const ExportOptions& options);

  void Note(const NoteEvent& note) override;
  void Rest(const NoteEvent& rest) override;
  void TempoChanged(const TempoEvent& tempo) override;
  void ReferencePitchChanged(const ReferencePitchEvent& pitch) override;
  void KeySignatureMarked(const KeySignatureEvent& mark) override;
  void TextLine(const TextLineEvent& text) override;
  void PassBegan(const PassEvent& pass) override;
  std::string Finish(std::vector<std::string>& warnings) override;

 private:
  /// One thing of the tune, kept until the end: the title and the header need the whole tune.
  struct Item {
    enum class Kind : uint8_t { Note, Tempo, Key, Pitch, Text };
    Item(Kind k, const NoteEvent& n) : kind(k), note(n) {}
    Item(Kind k, ScorePosition where) : kind(k) { note.position = where; }
    Kind kind;
    NoteEvent note;  ///< for a note or a rest; its position for the others
    int16_t tempo = 0;
    std::array<Accidental, 7> key{};
    double referencePitch = 0;
    std::string text;
  };

  ExportOptions options_;
  std::vector<Item> items_;
  std::array<Accidental, 7> key_{};  ///< by letter c d e f g a h
};

}  // namespace spieluhr
