/*
 * Turns ringtone text of the form name:settings:notes into an ImportedTune with a title, one
 * tempo, notes and warnings. ImportRtttl drives one forward pass through a Cursor, which keeps the
 * position and skips blanks; ReadSettings fills the defaults, so it has to run before the notes
 * that fall back on them. Notes are laid end to end on a running tick count, then copied once per
 * loop pass. Odd input mostly yields a warning and a fallback, while a missing part or an empty
 * note list throws ImportError. LooksLikeRtttl is a separate, cheaper test that judges the first
 * line alone.
 */
#include "import/rtttl_import.h"

#include <algorithm>

#include "import/import_error.h"
#include "music/tempo.h"

namespace spieluhr {
namespace {

constexpr uint64_t kTicksPerWhole = 4 * kRtttlTicksPerQuarter;
constexpr int kMostLoops = 14;  // RTX's l=15 means for ever

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

/// Reads the text with its line and column, skipping blanks, which may stand anywhere.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool AtEnd() {
    SkipBlanks();
    return at_ >= text_.size();
  }
  // Gives '\0' at the end, so callers can compare without a bounds check. A zero byte in the text
  // looks the same, which is why the skipping loops also ask AtEnd().
  char Peek() {
    SkipBlanks();
    return at_ < text_.size() ? text_[at_] : '\0';
  }
  char Take() {
    const char c = Peek();
    if (at_ < text_.size()) Advance();
    return c;
  }
  /// A number of up to six digits; -1 when none stands here.
  int64_t Number() {
    // Peek() skips blanks between digits too, so "1 6" reads as 16. The value is capped at 999999,
    // which keeps long digit runs from overflowing and still lands outside every accepted range.
    if (!IsDigit(Peek())) return -1;
    int64_t n = 0;
    while (IsDigit(Peek())) n = std::min<int64_t>(n * 10 + (Take() - '0'), 999999);
    return n;
  }
  // Skips blanks first, so a warning points at the next character that counts and not at the gap
  // before it.
  SourcePlace Place() {
    SkipBlanks();
    SourcePlace p;
    p.line = line_;
    p.column = column_;
    return p;
  }
  /// Everything up to `stop` (not taken), as written; false when `stop` never comes.
  bool Until(char stop, std::string& out) {
    while (at_ < text_.size() && text_[at_] != stop) {
      out += text_[at_];
      Advance();
    }
    return at_ < text_.size();
  }
  uint32_t Line() const { return line_; }
  // Index into the whole text: Limit() cuts only the tail, so offsets taken earlier stay valid.
  size_t Offset() const { return at_; }
  /// Nothing from `end` on is read.
  void Limit(size_t end) { text_ = text_.substr(0, end); }

 private:
  void SkipBlanks() {
    while (at_ < text_.size() && IsBlank(text_[at_])) Advance();
  }
  // Needs at_ inside the text. Columns count bytes, so a tab or '\r' counts as one.
  void Advance() {
    if (text_[at_] == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    ++at_;
  }

  std::string_view text_;
  size_t at_ = 0;
  uint32_t line_ = 1;
  uint32_t column_ = 1;
};

// The values that hold for each key the ringtone leaves out; a note without its own duration or
// octave takes them from here.
struct Settings {
  int64_t duration = 4;
  int64_t octave = 6;
  int64_t beats = 63;
  int64_t loops = 0;
  char style = 'n';
};

void Warn(ImportedTune& tune, const SourcePlace& place, const std::string& text) {
  tune.warnings.push_back({place, text});
}

// Stops on the ':' that closes the settings without taking it, or at the end of the text; the
// caller tells the two apart.
void ReadSettings(Cursor& in, Settings& s, ImportedTune& tune) {
  while (!in.AtEnd() && in.Peek() != ':') {
    const SourcePlace place = in.Place();
    const char key = Lower(in.Take());
    // The skipping loops stop before a ',', so it arrives here as a key and is dropped; this also
    // lets empty items pass.
    if (key == ',') continue;
    if (in.Peek() != '=') {
      Warn(tune, place, std::string("setting '") + key + "' without '=': left out");
      while (!in.AtEnd() && in.Peek() != ',' && in.Peek() != ':') in.Take();
      continue;
    }
    in.Take();
    const SourcePlace valuePlace = in.Place();
    if (key == 's') {
      const char style = Lower(in.Take());
      if (style == 'n' || style == 'c' || style == 's') s.style = style;
      else Warn(tune, valuePlace, "style s= is n, c or s: natural taken");
      continue;
    }
    const int64_t value = in.Number();
    // Leaves the field untouched, so a bad or missing number (-1) keeps the default or an earlier
    // good value of the same key.
    auto bad = [&](const char* what) { Warn(tune, valuePlace, std::string(what) + ": the default taken"); };
    switch (key) {
      case 'd':
        if (value >= 1 && value <= 64) s.duration = value;
        else bad("duration d= is 1 to 64");
        break;
      case 'o':
        if (value >= 0 && value <= 9) s.octave = value;
        else bad("octave o= is 0 to 9");
        break;
      case 'b':
        // Below 4 a quarter would last longer than a MIDI tempo can hold.
        if (value >= 4 && value <= 9999) s.beats = value;
        else bad("beats b= is 4 to 9999");
        break;
      case 'l':
        if (value >= 0 && value <= 15) s.loops = value;
        else bad("loop l= is 0 to 15");
        break;
      default:
        Warn(tune, place, std::string("unknown setting '") + key + "': left out");
        break;
    }
    while (!in.AtEnd() && in.Peek() != ',' && in.Peek() != ':') in.Take();
  }
}

}  // namespace

bool LooksLikeRtttl(std::string_view bytes) {
  const std::string_view line = bytes.substr(0, bytes.find_first_of("\r\n"));
  const size_t first = line.find(':');
  if (first == std::string_view::npos) return false;
  const size_t second = line.find(':', first + 1);
  if (second == std::string_view::npos) return false;
  // The settings are empty or KEY=VALUE items split by ',': the reader takes unknown keys and odd values
  // with a warning, so whatever has that shape is a ringtone.
  std::string_view settings = line.substr(first + 1, second - first - 1);
  while (!settings.empty()) {
    const std::string_view item = settings.substr(0, settings.find(','));
    // The + 1 drops the ',' as well; the last item has none, so min() keeps the cut within the
    // text.
    settings.remove_prefix(std::min(settings.size(), item.size() + 1));
    size_t i = 0;
    while (i < item.size() && IsBlank(item[i])) ++i;
    if (i == item.size()) continue;
    if (Lower(item[i]) < 'a' || Lower(item[i]) > 'z') return false;
    ++i;
    while (i < item.size() && IsBlank(item[i])) ++i;
    if (i == item.size() || item[i] != '=') return false;
  }
  return true;
}

ImportedTune ImportRtttl(std::string_view text, const RtttlImportOptions& options) {
  ImportedTune tune;
  tune.ticksPerQuarter = kRtttlTicksPerQuarter;
  Cursor in(text);

  std::string name;
  if (!in.Until(':', name)) {
    throw ImportError(in.Place(), "no ':' after the ringtone's name");
  }
  in.Take();
  while (!name.empty() && IsBlank(name.back())) name.pop_back();
  while (!name.empty() && IsBlank(name.front())) name.erase(name.begin());
  tune.title = name;
  tune.origin = options.sourceName.empty() ? std::string("ringtone") : options.sourceName;

  Settings settings;
  ReadSettings(in, settings, tune);
  if (in.AtEnd()) throw ImportError(in.Place(), "the ringtone ends before its notes: no second ':'");
  in.Take();
  if (in.AtEnd()) throw ImportError(in.Place(), "no notes after the second ':'");
  // A later line "name:..." starts another ringtone: a ':' with no ',' before it on its line.
  const size_t notesStart = in.Offset();
  SourcePlace otherRingtones;
  const size_t nextColon = text.find(':', notesStart);
  if (nextColon != std::string_view::npos) {
    const size_t lineStart = text.rfind('\n', nextColon);
    if (lineStart != std::string_view::npos && lineStart >= notesStart &&
        text.substr(lineStart, nextColon - lineStart).find(',') == std::string_view::npos) {
      in.Limit(lineStart);
      otherRingtones.line =
          static_cast<uint32_t>(std::count(text.begin(), text.begin() + static_cast<long>(lineStart), '\n') + 2);
      otherRingtones.column = 1;
    }
  }

  tune.tempos.push_back({0, static_cast<uint32_t>(QuarterMicroseconds(settings.beats))});
  if (settings.loops == 15) Warn(tune, {}, "RTX loop l=15 (for ever) played twice");

  static constexpr int kSemitones[7] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
  std::vector<ImportedNote> melody;
  uint64_t now = 0;
  while (!in.AtEnd()) {
    const SourcePlace place = in.Place();
    int64_t duration = in.Number();
    // Only peeked at, so that an unknown character, perhaps the ',' itself, is still there for the
    // skip below.
    const char letter = Lower(in.Peek());
    if (duration != -1 && !(duration >= 1 && duration <= 64)) {
      Warn(tune, place, "note value " + std::to_string(duration) + " is not 1 to 64: d= taken");
      duration = -1;
    }
    if (duration == -1) duration = settings.duration;
    int semitone = 0;
    char ourLetter = 0;
    if (letter == 'p') {
      in.Take();
    } else if (letter >= 'a' && letter <= 'h') {
      in.Take();
      // 'b' and 'h' both name the note 11 semitones above c, and both are spelled 'h' in the
      // result.
      const char english = letter == 'h' ? 'b' : letter;
      semitone = kSemitones[english - 'a'];
      ourLetter = english == 'b' ? 'h' : english;
    } else {
      Warn(tune, place, "note without a letter: left out");
      while (!in.AtEnd() && in.Peek() != ',') in.Take();
      if (!in.AtEnd()) in.Take();
      continue;
    }
    int accidental = 0;
    if (in.Peek() == '#') {
      in.Take();
      accidental = 1;
    } else if (letter != 'p' && Lower(in.Peek()) == 'b') {
      in.Take();
      accidental = -1;
      Warn(tune, place, "a flat written 'b' is not standard RTTTL: read as a flat");
    }
    bool dotted = false;
    // A dot is accepted here, before the octave ("c.5"), and again after it ("c5.").
    if (in.Peek() == '.') in.Take(), dotted = true;
    int64_t octave = in.Number();
    if (octave > 9) {
      Warn(tune, place, "octave " + std::to_string(octave) + " is not 0 to 9: o= taken");
      octave = -1;
    }
    if (octave == -1) octave = settings.octave;
    if (accidental == 0 && letter != 'p' && in.Peek() == '#') {
      in.Take();
      accidental = 1;
      Warn(tune, place, "a sharp after the octave is not standard RTTTL: read as the note's sharp");
    }
    if (in.Peek() == '.') {
      in.Take();
      if (dotted) Warn(tune, place, "a note dotted twice: one dot taken");
      dotted = true;
    }
    // Whatever else stands before the next ',' does not belong to a note.
    if (!in.AtEnd() && in.Peek() != ',') {
      Warn(tune, in.Place(), std::string("'") + in.Peek() + "' not understood here: left out up to the next ','");
      while (!in.AtEnd() && in.Peek() != ',') in.Take();
    }
    if (!in.AtEnd()) in.Take();  // ','

    // The range checks keep duration at 1 to 64, so there is no division by zero. A value of 4
    // gives one quarter, and a dot makes it one and a half.
    uint64_t length = kTicksPerWhole / static_cast<uint64_t>(duration);
    if (kTicksPerWhole % static_cast<uint64_t>(duration) != 0) Warn(tune, place, "note value rounded to the tick grid");
    if (dotted) length += length / 2;
    if (letter != 'p') {
      ImportedNote note;
      note.startTick = now;
      // Style 's' halves the sounding length, with at least one tick left, but now still advances
      // by the full length, so later notes keep their start.
      note.lengthTick = settings.style == 's' ? std::max<uint64_t>(length / 2, 1) : length;
      // Octave 4 starts at key 60: a4 is 12 * 5 + 9 = 69, and c in the default octave 6 is 84.
      note.key = 12 * static_cast<int>(octave + 1) + semitone + accidental;
      note.spelling = {ourLetter, static_cast<int8_t>(accidental)};
      note.place = place;
      melody.push_back(note);
    }
    now += length;
  }
  // Rests advance now, so a ringtone of rests alone is accepted, with an end but no notes.
  if (melody.empty() && now == 0) throw ImportError(in.Place(), "no notes after the second ':'");

  // The loop setting counts repeats after the first playing: l=0 gives 1 pass, l=2 gives 3, l=14
  // gives 15, and l=15 gives 2.
  const int64_t passes =
      settings.loops == 0 ? 1 : (settings.loops == 15 ? 2 : std::min<int64_t>(settings.loops, kMostLoops) + 1);
  for (int64_t pass = 0; pass < passes; ++pass) {
    // Each note is taken by value, so the shift is always added to its first-pass start. One pass
    // is now ticks long, closing rests included, which keeps the repeats in time.
    for (ImportedNote note : melody) {
      note.startTick += static_cast<uint64_t>(pass) * now;
      tune.notes.push_back(note);
    }
  }
  tune.endTick = static_cast<uint64_t>(passes) * now;
  if (otherRingtones.line != 0) Warn(tune, otherRingtones, "more ringtones follow: only the first is read");
  return tune;
}

}  // namespace spieluhr
