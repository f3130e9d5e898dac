#pragma once
// Sheet music of the tune, worked out once for every notation format: pitches
// spelled as the score writes them, note values with dots and tuplets, bars
// from the meter or from the score's lines, clef, key, tempo marks and texts.
// The LilyPond and MusicXML writers only put this into their own syntax.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "export/exporter.h"
#include "music/fraction.h"

namespace spieluhr {

/// --meter=N/D; `beats` 0 leaves the music unmetered.
struct Meter {
  int beats = 0;
  int beatType = 0;
};

enum class Clef : uint8_t { Treble, Bass, TrebleOctaveDown };

/// The shortest value written: a 128th (log2 7).
inline constexpr int kShortestValueLog2 = 7;

/// A pitch as notation spells it: step 0..6 for C..B, alteration in semitones, octave 4 holds middle C.
struct SheetPitch {
  uint8_t step = 0;
  int8_t alter = 0;
  int8_t octave = 4;
};

/// The key signature: the alteration of each step C..B.
struct KeyAlterations {
  std::array<int8_t, 7> alter{};
  bool operator==(const KeyAlterations&) const = default;
};
/// Sharps (positive) or flats of a key of the circle of fifths; false for any other set of marks.
bool TraditionalKey(const KeyAlterations& key, int& fifths);
/// The marked steps in the order of the circle of fifths, sharps first.
std::vector<int> MarkedStepsInFifthsOrder(const KeyAlterations& key);

/// A metronome mark: the quarter per minute rounded, and the exact value when it is not whole.
struct TempoMark {
  int64_t quarterPerMinute = 0;
  double exactPerMinute = 0;
  std::string exactText;  ///< e.g. "109.09"; empty when the mark is exact
};

/// Something that stands in a measure, in the order of the tune.
struct SheetElement {
  enum class Kind : uint8_t { Note, Rest, Key, Tempo, Text };
  Kind kind = Kind::Note;
  SheetPitch pitch;
  Fraction length;    ///< as it lasts, tuplet included
  int valueLog2 = 0;  ///< 0 whole, 1 half, 2 quarter ...
  int dots = 0;
  int tupletActual = 1;  ///< this many in the time of
  int tupletNormal = 1;  ///< this many; 1:1 outside a tuplet
  bool tupletStart = false;
  bool tupletStop = false;
  bool tieStart = false;        ///< tied to the next note
  bool tieStop = false;         ///< tied from the previous note
  bool showAccidental = false;  ///< the alteration is to be printed (key and bar considered)
  KeyAlterations key;           ///< Key: the whole key from here on
  TempoMark tempo;              ///< Tempo
  std::string text;             ///< Text, UTF-8
};

struct SheetMeasure {
  Fraction length;  ///< the time its notes and rests take
  std::vector<SheetElement> elements;
};

struct SheetMusic {
  std::string title;                      ///< UTF-8; empty when the score has none
  std::vector<std::string> openingTexts;  ///< the text lines before the first note, after the title
  Clef clef = Clef::Treble;
  Meter meter;
  KeyAlterations key;
  TempoMark tempo;
  std::vector<SheetMeasure> measures;
};

/// True when the bar holds a note or a rest.
bool HasSound(const SheetMeasure& measure);

/// How long a bar with no note or rest (the tune has none) is written, as a whole-bar rest that readers
/// need in it: the meter's bar, else a whole note.
Fraction SilentBarLength(const SheetMusic& sheet);

/// A notation exporter: collects the tune's events and lays the sheet out once the tune has ended.
class SheetMusicExporter : public Exporter {
 public:
  explicit SheetMusicExporter(const ExportOptions& options);
  void Note(const NoteEvent& e) override;
  void Rest(const NoteEvent& e) override;
  void TempoChanged(const TempoEvent& e) override;
  void ReferencePitchChanged(const ReferencePitchEvent& e) override;
  void KeySignatureMarked(const KeySignatureEvent& e) override;
  void TextLine(const TextLineEvent& e) override;
  void PassBegan(const PassEvent& e) override;
  std::string Finish(std::vector<std::string>& warnings) final;

  /// The sheet of the tune so far; `warnings` get a line for each thing rounded.
  SheetMusic LayOut(std::vector<std::string>& warnings) const;

 protected:
  /// The file in the format's own syntax.
  virtual std::string Write(const SheetMusic& sheet) = 0;

 private:
  struct Item {
    SheetElement::Kind kind = SheetElement::Kind::Note;
    SheetPitch pitch;
    int16_t noteValue = 1;
    bool dotted = false;
    ScorePosition position;
    bool octaveMoved = false;  ///< Note: written an octave or more from where it sounds
    int16_t tempo = 0;
    uint8_t step = 0;             ///< Key: the step marked
    int8_t alter = 0;             ///< Key: its mark
    bool scoreText = false;       ///< Text: a text line of the score, not one made here
    bool restart = false;         ///< the first item of another pass of the score (--repeat)
    bool referencePitch = false;  ///< Text: a reference pitch of `hz`, shown where it changes
    double hz = 0;
    std::string text;
  };
  void AddNote(const NoteEvent& e, SheetElement::Kind kind);
  void Add(Item item, ScorePosition at);

  Meter meter_;
  std::vector<Item> items_;
  bool passBegan_ = false;  ///< the next item is the first of another pass
};

}  // namespace spieluhr
