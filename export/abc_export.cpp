/*
 * Collects the events of a played tune and writes them as one ABC text at the end. Events become
 * items in order, and Finish goes over the items twice: first those before the first note, for the
 * title and the start values in the header, then the music through AbcBody, which turns it into
 * tokens. AbcBody remembers the tempo, key, transposition and place in the bar already written, so
 * a field appears only when its value changes. Tokens gather per line and reach the output string
 * in EndLine. Roundings and omissions are tallied for the warnings.
 */
#include "export/abc_export.h"

#include <cmath>
#include <optional>

#include "export/export_text.h"
#include "export/note_names.h"
#include "export/rounding_tally.h"
#include "music/fraction.h"
#include "music/midi.h"
#include "music/pitch.h"
#include "music/tempo.h"

namespace spieluhr {

namespace {

// Indexed by the number of marks, 0 to 7: two sharps give D, and in the table below two flats give
// Bb.
constexpr const char* kSharpKeys[kKeyLetters + 1] = {"C", "G", "D", "A", "E", "B", "F#", "C#"};
constexpr const char* kFlatKeys[kKeyLetters + 1] = {"C", "F", "Bb", "Eb", "Ab", "Db", "Gb", "Cb"};
// L:1/8: a whole note is eight units.
constexpr int64_t kUnitsPerWhole = 8;
// MIDI keys run from 0 to 127, so this is the first one that cannot be written.
constexpr int kFirstMidiKeyOut = 128;

using KeySignature = std::array<Accidental, kKeyLetters>;

// A dyadic length in units: "" for 1, "3", "/2", "3/4".
// The largest odd part a single note value can have; larger ones come only from sums, and no tuplet holds them.
constexpr int64_t kLargestTupletOdd = 32767;

std::string LengthText(int64_t num, int64_t den) {
  if (den == 1) return num == 1 ? "" : std::to_string(num);
  return (num == 1 ? "" : std::to_string(num)) + "/" + std::to_string(den);
}

// Names the key if its marks are the first ones of the sharp or flat order and no other letter is
// marked. A signature without marks passes as sharp with a count of 0 and gives C.
std::string KeyField(const KeySignature& key) {
  for (Accidental accidental : {Accidental::Sharp, Accidental::Flat}) {
    const LetterOrder& order = accidental == Accidental::Sharp ? kSharpOrder : kFlatOrder;
    int count = 0;
    while (count < kKeyLetters && key[static_cast<std::size_t>(order[count])] == accidental) ++count;
    // A mark after a gap in the order, or one of the other kind, rules the common key out.
    bool onlyThese = true;
    for (int i = count; i < kKeyLetters; ++i)
      onlyThese = onlyThese && key[static_cast<std::size_t>(order[i])] == Accidental::None;
    if (onlyThese) return (accidental == Accidental::Sharp ? kSharpKeys : kFlatKeys)[count];
  }
  // Not a common key: C with the marks as explicit accidentals.
  std::string field = "C";
  for (int i = 0; i < kKeyLetters; ++i) {
    Accidental mark = key[static_cast<std::size_t>(i)];
    if (mark == Accidental::None) continue;
    field += mark == Accidental::Sharp ? " ^" : " _";
    // Index 6 is the letter h, which ABC calls b.
    field += i == 6 ? 'b' : static_cast<char>(kKeyLetterOrder[i]);
  }
  return field;
}

// A text for a field or an annotation. "%" would start a comment and ";" a second annotation, so their
// full-width forms stand for them.
std::string AbcText(std::string_view text, bool quoted) {
  std::string out;
  for (char c : TextAsUtf8(text)) {
    if (c == '%') {
      out += "\uFF05";
    } else if (quoted && c == ';') {
      out += "\uFF1B";
    } else if (quoted && (c == '"' || c == '\\')) {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

// The nearest whole number of semitones from a = 440 Hz: 415 Hz gives -1.01 and so -1, 442 Hz
// gives 0.08 and so 0. The negated test also catches NaN, which would fail a plain "<= 0".
int TranspositionFor(double referencePitch) {
  if (!(referencePitch > 0)) return 0;
  return static_cast<int>(std::lround(12 * std::log2(referencePitch / kConcertA)));
}

// The length of a bar in whole notes, "3/4" giving 3/4. Text without a slash, or with a part that
// is not a positive number, gives nothing, and the tune is then written without a meter.
std::optional<Fraction> ParseMeter(const std::string& meter) {
  std::size_t slash = meter.find('/');
  if (slash == std::string::npos) return std::nullopt;
  try {
    long num = std::stol(meter.substr(0, slash));
    long den = std::stol(meter.substr(slash + 1));
    if (num <= 0 || den <= 0) return std::nullopt;
    return ExactFraction(num, den);
  } catch (const std::exception&) {
    // std::stol throws on text without a leading number and on numbers too large for a long.
    return std::nullopt;
  }
}

// The body of the tune, written note by note with what is in force.
class AbcBody {
 public:
  // The start values must be those the header states: Tempo, Key and ReferencePitch write only
  // what differs from them.
  AbcBody(std::string& out, RoundingTally& tally, std::optional<Fraction> bar, int16_t tempo, const KeySignature& key,
          double referencePitch)
      : out_(out),
        tally_(tally),
        bar_(bar),
        tempo_(tempo),
        writtenBeats_(StatedQuartersPerMinute(tempo)),
        key_(key),
        referencePitch_(referencePitch),
        transposition_(TranspositionFor(referencePitch)) {}

  void Tempo(int16_t tempo, ScorePosition where) {
    tempo_ = tempo;
    // Such a tempo has no Q: form. writtenBeats_ keeps the last written value, which Note needs to
    // turn milliseconds into a length.
    if (tempo <= 0) return;
    NoteTempo(where);
    int beats = StatedQuartersPerMinute(tempo);
    // Two tempos can come to the same whole number of beats. The rounding is tallied above in that
    // case too, but no field is needed.
    if (beats == writtenBeats_) return;
    writtenBeats_ = beats;
    Token("[Q:1/4=" + std::to_string(beats) + "]");
  }

  // Tells of a tempo that Q: cannot hold: a whole number of quarters per minute.
  void NoteTempo(ScorePosition where) {
    if (tempo_ <= 0 || IsWholeQuartersPerMinute(tempo_)) return;
    tally_.Count("a tempo of " + std::to_string(tempo_) +
                     " ms per whole note written as Q:1/4=" + std::to_string(StatedQuartersPerMinute(tempo_)),
                 where);
  }

  void Key(const KeySignature& key) {
    if (key == key_) return;
    key_ = key;
    Token("[K:" + KeyField(key) + "]");
  }

  void ReferencePitch(double referencePitch, ScorePosition where) {
    referencePitch_ = referencePitch;
    int transposition = TranspositionFor(referencePitch);
    // Compared in semitones, not in Hz: going from 440 to 442 Hz is tallied, but both are
    // transposition 0 and no directive is written.
    bool changed = transposition != transposition_;
    transposition_ = transposition;
    NoteTransposition(where);
    if (!changed) return;
    // A %% directive has to stand on a line of its own, so the music gathered so far goes out
    // first.
    EndLine();
    out_ += "%%MIDI transpose " + std::to_string(transposition) + "\n";
  }

  // Tells what a reference pitch other than 440 Hz becomes: ABC tools tune to a = 440.
  void NoteTransposition(ScorePosition where) {
    if (referencePitch_ == kConcertA) return;
    char text[96];
    std::snprintf(text, sizeof text, "the reference pitch a = %g Hz written as a transposition by %d semitones",
                  referencePitch_, transposition_);
    tally_.Count(text, where);
  }

  // A line of the score is a line of the file; without a meter a bar line ends it.
  void AtLine(uint32_t line) {
    if (line_ != 0 && line != line_) {
      if (!bar_ && notesInBar_) Token("|");
      EndLine();
    }
    line_ = line;
  }

  // Held back until Token meets the next note or rest, since an annotation belongs in front of
  // one.
  void Annotation(std::string_view text) { annotations_.push_back("\"^" + AbcText(text, true) + "\""); }

  // Checks first whether the event can be written as a pitch, then works out its length in whole
  // notes, then hands it to Piece, whole or cut at the bar lines.
  void Note(const NoteEvent& note) {
    bool rest = note.letter == 'p';
    if (note.durationMs == 0) {
      if (!rest) tally_.Count("a note of 0 ms left out", note.position);
      return;
    }
    if (!rest && note.frequency <= kHighestInaudibleHz) {
      tally_.Count("a note that sounds as silence written as a rest", note.position);
      rest = true;
    }
    if (!rest) {
      int soundingKey = MidiPitchOfTone(note.frequency).key;
      if (soundingKey >= kFirstMidiKeyOut) {
        tally_.Count("a note above the highest MIDI key written as a rest", note.position);
        rest = true;
      } else if (soundingKey != SpelledKey(note) + transposition_) {
        // Only a warning: the note keeps its written name. The transposition is added because the
        // directive makes the ABC player shift the spelled key by it.
        tally_.Count("a note that sounds a semitone or more from its name", note.position);
      }
    }

    Fraction length;
    if (tempo_ > 0) {
      // A dotted quarter is 3/(2*4) = 3/8 of a whole note.
      length = note.dotted ? Fraction{3, 2 * int64_t{note.noteValue}} : Fraction{1, int64_t{note.noteValue}};
    } else {
      tally_.Count("a note at a tempo of 0 or less written by its length in ms", note.position);
      // Measured against the tempo last written, so that an ABC player reading that Q: holds the
      // note for about the same time.
      length = *WholeNotesIn(note.durationMs, writtenBeats_);
    }
    if (!bar_) {
      Piece(note, rest, length, false);
      return;
    }
    // Each turn writes what fits into the bar and keeps the remainder. In 3/4 at position 1/2, a
    // half note has room for 1/4: that piece is tied, the bar closes, and the second turn writes
    // the other 1/4 at the start of the next bar.
    for (;;) {
      std::optional<Fraction> room = Difference(*bar_, position_);
      bool fits = room && !(*room < length);
      Fraction piece = fits ? length : *room;
      std::optional<Fraction> after = Sum(position_, piece);
      std::optional<Fraction> left = Difference(length, piece);
      if (!room || !after || !left) {
        tally_.Count("bar lines left out from here: the note values have no common measure", note.position);
        // Without bar_ later notes skip the cutting, and AtLine takes over with a bar line at each
        // line end.
        bar_.reset();
        Piece(note, rest, length, false);
        return;
      }
      Piece(note, rest, piece, !fits);
      position_ = *after;
      length = *left;
      // Comes before the return, so a note that exactly fills the bar closes it too, and no piece
      // of length 0 is left for another turn.
      if (position_ == *bar_) {
        Token("|");
        position_ = Fraction{};
      }
      if (fits) return;
    }
  }

  void End() {
    // Annotations after the last note have no note to stand on; the spacer y carries them.
    if (!annotations_.empty()) Token("y");
    // The final bar line replaces a plain one rather than following it.
    if (!line_tokens_.empty() && line_tokens_.back() == "|") line_tokens_.pop_back();
    Token("|]");
    EndLine();
  }

 private:
  // Writes one note or rest as tuplet prefix, accidental, letter, octave and length. ABC lengths
  // here are halved and multiplied only, so the odd part of the denominator decides whether a
  // tuplet is needed.
  void Piece(const NoteEvent& note, bool rest, Fraction length, bool tied) {
    std::optional<Fraction> units = ExactFraction(WideInt{length.num} * kUnitsPerWhole, length.den);
    int64_t num = units->num;
    int64_t den = units->den;
    int64_t odd = den;
    while (odd % 2 == 0) odd /= 2;
    std::string token;
    if (odd > kLargestTupletOdd) {
      // Only the pieces of notes cut at bar lines of an odd meter come here: the nearest 1/64 of the unit.
      tally_.Count("a piece of a note at a bar line written as the nearest 64th of an eighth", note.position);
      // Only the written length is rounded. Note moves position_ on by the exact piece, so the
      // error does not build up in the bar. The minimum of 1 keeps a tiny piece from getting
      // length 0.
      auto sixtyFourths = static_cast<int64_t>(std::llround(static_cast<double>(num) * 64 / static_cast<double>(den)));
      Fraction nearest = MakeFraction(std::max<int64_t>(sixtyFourths, 1), 64);
      num = nearest.num;
      den = nearest.den;
      odd = 1;
    }
    // A sixth note is 8/6 = 4/3 units: odd is 3, q becomes 2, and the written length is 4/3 * 3/2
    // = 2, which gives "(3:2:1" before the note and "2" after it.
    if (odd > 1) {
      // p notes in the time of q, for this one note: the length is q/p of the written one.
      int64_t q = 1;
      while (q * 2 < odd) q *= 2;
      token = "(" + std::to_string(odd) + ":" + std::to_string(q) + ":1";
      Fraction written = *ExactFraction(WideInt{num} * odd, WideInt{den} * q);
      num = written.num;
      den = written.den;
    }
    if (rest) {
      token += 'z';
    } else {
      int letter = KeyLetterIndex(note.letter);
      // The letter b is flat by itself, whatever the event says of its accidental.
      Accidental needed = note.letter == 'b' ? Accidental::Flat : note.sounding;
      // The key signature holds None for a plain letter, so a natural must become None to compare
      // equal with it. It is written as "=" where the key or an earlier mark in the bar would
      // alter the note.
      if (needed == Accidental::Natural) needed = Accidental::None;
      auto index = static_cast<std::size_t>(letter);
      // An accidental lasts to the bar line, in some tools for every octave: mark every note of a letter
      // already marked in this bar.
      if (needed != key_[index] || touched_[index]) {
        token += needed == Accidental::Sharp ? '^' : needed == Accidental::Flat ? '_' : '=';
        touched_[index] = true;
      }
      int octave = OctaveOf(note);
      char name = letter == 6 ? 'B' : static_cast<char>(kKeyLetterOrder[index] - 'a' + 'A');
      // Octave 0 is the capital letters and octave 1 the small ones, both without marks. Marks
      // therefore count from 0 for capitals and below, and from 1 for small letters and above.
      if (octave >= 1) {
        token += static_cast<char>(name - 'A' + 'a');
        token += OctaveMarks(octave - 1);
      } else {
        token += name;
        token += OctaveMarks(octave);
      }
    }
    token += LengthText(num, den);
    // Rests cannot be tied; a rest cut at a bar line is simply two rests.
    if (tied && !rest) token += '-';
    Token(std::move(token));
  }

  // All output of the body except directives passes here. Bar lines and fields leave waiting
  // annotations alone, a bar line ends the effect of accidentals, and a field that directly
  // follows one of the same kind replaces it.
  void Token(std::string token) {
    if (token != "|" && token != "|]" && token.front() != '[') {
      std::string annotations;
      for (const std::string& annotation : annotations_) annotations += annotation;
      token.insert(0, annotations);
      annotations_.clear();
    }
    if (token == "|") touched_.fill(false);
    notesInBar_ = token != "|" && (notesInBar_ || token.front() != '[');
    // Fields one after another with nothing between: only the last counts.
    if (!line_tokens_.empty() && token.front() == '[' && line_tokens_.back().compare(0, 3, token, 0, 3) == 0) {
      line_tokens_.back() = std::move(token);
      return;
    }
    line_tokens_.push_back(std::move(token));
  }

  void EndLine() {
    if (line_tokens_.empty()) return;
    for (std::size_t i = 0; i < line_tokens_.size(); ++i) {
      if (i > 0) out_ += ' ';
      out_ += line_tokens_[i];
    }
    out_ += '\n';
    line_tokens_.clear();
  }

  std::string& out_;
  RoundingTally& tally_;
  std::optional<Fraction> bar_;
  // Counted from the last bar line in whole notes. It stays below bar_ between notes and is not
  // used without a meter.
  Fraction position_;
  int16_t tempo_;
  // The Q: value an ABC reader has in force, which differs from tempo_ after rounding or a tempo
  // of 0 or less.
  int writtenBeats_;
  KeySignature key_;
  // By key letter: an accidental was written for it since the last bar line.
  std::array<bool, kKeyLetters> touched_{};
  double referencePitch_;
  int transposition_;
  uint32_t line_ = 0;
  bool notesInBar_ = false;  ///< a note or rest written since the last bar line
  std::vector<std::string> line_tokens_;
  std::vector<std::string> annotations_;
};

}  // namespace

AbcExporter::AbcExporter(const ExportOptions& options) : options_(options) {}

void AbcExporter::Note(const NoteEvent& note) { items_.emplace_back(Item::Kind::Note, note); }

// Stored as a note, since AbcBody knows a rest by its letter p. A rest thus also ends the part
// that goes into the header.
void AbcExporter::Rest(const NoteEvent& rest) { items_.emplace_back(Item::Kind::Note, rest); }

void AbcExporter::TempoChanged(const TempoEvent& tempo) {
  Item item(Item::Kind::Tempo, tempo.position);
  item.tempo = tempo.tempo;
  items_.push_back(std::move(item));
}

void AbcExporter::ReferencePitchChanged(const ReferencePitchEvent& pitch) {
  Item item(Item::Kind::Pitch, pitch.position);
  item.referencePitch = pitch.referencePitch;
  items_.push_back(std::move(item));
}

void AbcExporter::KeySignatureMarked(const KeySignatureEvent& mark) {
  int index = KeyLetterIndex(mark.letter);
  if (index < 0 || mark.letter == 'b') return;
  // Marks add up, and each item takes a copy of the whole signature, so the latest item alone
  // tells the key in force.
  key_[static_cast<std::size_t>(index)] = mark.mark;
  Item item(Item::Kind::Key, mark.position);
  item.key = key_;
  items_.push_back(std::move(item));
}

// Another pass starts on a line of its own, from the tune's start values.
void AbcExporter::PassBegan(const PassEvent& pass) {
  // These go in as ordinary changes. AbcBody drops the tempo and key where the last pass ended
  // with the same values.
  TempoChanged({pass.atMs, ScorePosition{}, kStartTempo, false});
  ReferencePitchChanged({pass.atMs, ScorePosition{}, kStartReferencePitch});
  key_ = {};
  Item item(Item::Kind::Key, ScorePosition{});
  item.key = key_;
  items_.push_back(std::move(item));
}

void AbcExporter::TextLine(const TextLineEvent& text) {
  Item item(Item::Kind::Text, text.position);
  item.text = std::string(text.text);
  items_.push_back(std::move(item));
}

std::string AbcExporter::Finish(std::vector<std::string>& warnings) {
  std::size_t firstNote = 0;
  while (firstNote < items_.size() && items_[firstNote].kind != Item::Kind::Note) ++firstNote;
  // A text line before the first note is the title.
  std::size_t titleItem = items_.size();
  for (std::size_t i = 0; i < firstNote && titleItem == items_.size(); ++i) {
    if (items_[i].kind == Item::Kind::Text) titleItem = i;
  }
  std::string title = titleItem < items_.size() ? items_[titleItem].text : FileStem(options_.scoreName);
  // Reached when the text line or the score's name gives nothing.
  if (title.empty()) title = FileStem(options_.outputPath);

  int16_t tempo = kStartTempo;
  KeySignature key{};
  double referencePitch = kStartReferencePitch;
  // The last value before the first note wins; earlier ones never sounded.
  for (std::size_t i = 0; i < firstNote; ++i) {
    const Item& item = items_[i];
    if (item.kind == Item::Kind::Tempo) tempo = item.tempo;
    if (item.kind == Item::Kind::Key) key = item.key;
    if (item.kind == Item::Kind::Pitch) referencePitch = item.referencePitch;
  }
  std::optional<Fraction> bar = options_.meter.empty() ? std::nullopt : ParseMeter(options_.meter);

  // The order matters to ABC readers: X: opens the tune, T: follows it, and K: closes the header,
  // so the transposition has to come before K:.
  std::string out = "X:1\nT:" + AbcText(title, false) + "\nM:" + (bar ? options_.meter : std::string("none")) +
                    "\nL:1/8\nQ:1/4=" + std::to_string(StatedQuartersPerMinute(tempo)) + "\n%%MIDI program " +
                    std::to_string(kMidiSquareLead) + "\n";
  int transposition = TranspositionFor(referencePitch);
  if (transposition != 0) out += "%%MIDI transpose " + std::to_string(transposition) + "\n";
  out += "K:" + KeyField(key) + "\n";

  RoundingTally tally;
  AbcBody body(out, tally, bar, tempo, key, referencePitch);
  if (firstNote < items_.size()) {
    // The start values never pass through Tempo or ReferencePitch, so what the header rounds is
    // tallied here, at the first note.
    body.NoteTempo(items_[firstNote].note.position);
    body.NoteTransposition(items_[firstNote].note.position);
  }
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const Item& item = items_[i];
    // What comes before the first note is in the header.
    bool inHeader = i < firstNote;
    if (!inHeader) body.AtLine(item.note.position.line);
    switch (item.kind) {
      case Item::Kind::Note:
        body.Note(item.note);
        break;
      case Item::Kind::Tempo:
        if (!inHeader) body.Tempo(item.tempo, item.note.position);
        break;
      case Item::Kind::Key:
        if (!inHeader) body.Key(item.key);
        break;
      case Item::Kind::Pitch:
        if (!inHeader) body.ReferencePitch(item.referencePitch, item.note.position);
        break;
      case Item::Kind::Text:
        // Further text lines before the first note are not lost: they wait as annotations for that
        // note.
        if (i != titleItem) body.Annotation(item.text);
        break;
    }
  }
  body.End();
  tally.AppendTo(warnings);
  return out;
}

}  // namespace spieluhr
