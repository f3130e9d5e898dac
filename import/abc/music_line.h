#pragma once
// A music line of the chosen voice read into elements: notes and rests with their lengths, chords
// reduced to one note, bars, repeat signs and endings.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "import/abc/element.h"
#include "import/abc/fields.h"
#include "import/abc/text.h"
#include "import/abc/warning_log.h"
#include "import/imported_tune.h"

namespace spieluhr::abc {

/// What the notes are read against, as the fields before them set it.
struct MusicContext {
  Fraction unitLength{0, 1};  ///< 0 until L: or the meter sets it
  bool meterKnown = false;
  MeterChange meter;
  KeySignature key;
  ChordVoice chordVoice = ChordVoice::Top;
};

/// Where inline fields ("[K:D]", "[V:2]") of a music line go, and whose music is read.
class InlineFieldSink {
 public:
  virtual ~InlineFieldSink() = default;
  /// A field written inside the music; `valueIndex` is where its value starts in the line.
  virtual void InlineField(char letter, std::string_view value, const SourceLine& line, size_t valueIndex) = 0;
  /// False while the music is another voice's: then only voice changes are read.
  virtual bool VoiceSelected() const = 0;
};

/// Tuplets inside one another, at most.
inline constexpr size_t kMostNestedTuplets = 4;

class MusicLineReader {
 public:
  MusicLineReader(const MusicContext& context, InlineFieldSink& fields, WrittenTune& out, WarningLog& log,
                  bool& rounded)
      : context_(context), fields_(fields), out_(out), log_(log), rounded_(rounded) {}

  /// Reads one music line into elements of the chosen voice, following its voice changes.
  void Read(const SourceLine& line);
  /// Before a music line of the chosen voice: w: lines after it attach to its first note.
  void StartLine() { lineFirstNote_ = -1; }
  /// Each voice keeps its own tuplets, ties and broken rhythm: none crosses into another.
  void SwitchVoice();
  /// Words of a w: line (a "+:" line continues the last), sung from the first note of the last music line.
  void AddLyrics(const std::string& words, bool continuation);

 private:
  struct ParsedNote {
    int key = 60;
    Spelling spelling;
    Fraction length;
    bool tie = false;
    size_t column = 0;
    int letter = 0;  ///< 0..6 for A..G
    int octave = 0;
    int semitones = 0;
  };
  struct BarAccidental {
    int letter;
    int octave;
    int semitones;
  };

  void Warn(uint32_t line, size_t index, const std::string& text) { log_.Warn(line, index, text); }
  /// Reads the symbol at `i` and moves past it; false when the rest of the line is left out.
  bool Symbol(const SourceLine& line, size_t& i);
  bool Continuation(std::string_view s, size_t& i, uint32_t line);
  void Decoration(std::string_view s, size_t& i, uint32_t line);
  void Bracket(const SourceLine& line, size_t& i);
  void InlineField(const SourceLine& line, size_t& i);
  void Unknown(char c, size_t& i, uint32_t line);

  int64_t ReadNumber(std::string_view s, size_t& i, uint32_t line);
  std::pair<int64_t, int64_t> ReadMultiplier(std::string_view s, size_t& i, uint32_t line);
  Fraction ReadLength(std::string_view s, size_t& i, uint32_t line);
  int ReadAccidental(std::string_view s, size_t& i, uint32_t line, bool& written);
  int SoundingAccidental(int letter, int octave, bool written, int semitones);
  bool ReadNote(std::string_view s, size_t& i, uint32_t line, ParsedNote& note);
  void SingleNote(std::string_view s, size_t& i, uint32_t line);
  bool ReadChordNotes(std::string_view s, size_t& i, uint32_t line, std::vector<ParsedNote>& notes);
  void ReadChord(std::string_view s, size_t& i, uint32_t line);
  void ReadRest(std::string_view s, size_t& i, uint32_t line);
  void ReadBar(std::string_view s, size_t& i, uint32_t line);
  uint32_t ReadEndings(std::string_view s, size_t& i, uint32_t line);
  void ReadTuplet(std::string_view s, size_t& i, uint32_t line);
  void ReadBrokenRhythm(std::string_view s, size_t& i, uint32_t line);
  void ReadTie(size_t i, uint32_t line);
  /// Past the `close` that ends what starts at `i`; false, with a warning, when the line has none.
  bool SkipEnclosed(std::string_view s, size_t& i, char close, uint32_t line, const char* what);

  void RememberTie(const ParsedNote& note, bool tied);
  Fraction TimedLength(Fraction length);
  void AddSounding(Element element);
  void Add(const Element& element) { out_.elements.push_back(element); }
  void StartBar();

  const MusicContext& context_;
  InlineFieldSink& fields_;
  WrittenTune& out_;
  WarningLog& log_;
  bool& rounded_;

  std::vector<BarAccidental> barAccidentals_;
  struct Tuplet {
    int64_t num = 1, den = 1;  ///< each note's length times num/den
    int64_t left = 0;          ///< notes still to come
  };
  std::vector<Tuplet> tuplets_;  // the outermost first
  int brokenNext_ = 0;           // >0: the next note is shortened by 2^n; <0 lengthened
  long brokenSecond_ = -1;       // the last note timed as the second of a broken rhythm
  long lastSounding_ = -1;
  bool lastWasNote_ = false;
  int tieLetter_ = -1, tieOctave_ = 0, tieSemitones_ = 0;
  long lineFirstNote_ = -1;  // the first note of the last music line of the voice
  bool lineHasNote_ = false;
};

}  // namespace spieluhr::abc
