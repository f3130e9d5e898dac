/*
 * Reads a tune in two passes over its lines. The first collects the voices declared anywhere and
 * settles which one is wanted; the second takes header fields up to K:, then fields and music, and
 * gathers elements in written order. Fields change a shared context (key, meter, unit length) that
 * the music reader is handed, so the order of lines decides what later music means. Lines of other
 * voices are still scanned, since a switch back can stand inside them. A reader serves one tune,
 * as Read gives its result away.
 */
#include "import/abc/tune_reader.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "import/abc/fields.h"
#include "import/abc/music_line.h"
#include "import/import_error.h"

namespace spieluhr::abc {
namespace {

/// The voice read, and the voice the music before any V: belongs to; both empty in a tune of one voice.
struct VoiceChoice {
  std::string selected;
  std::string first;
};

/// The voices a tune declares, in order, and the names they are given.
struct DeclaredVoices {
  std::vector<std::string> order;
  std::map<std::string, std::string> names;

  void Declare(std::string_view value) {
    VoiceField voice = ParseVoice(value);
    if (voice.id.empty()) return;
    if (std::find(order.begin(), order.end(), voice.id) == order.end()) order.push_back(voice.id);
    if (voice.name && !names.count(voice.id)) names[voice.id] = *voice.name;
  }
};

/// Every V: line and "[V:" of the tune. Music before any V: in a tune whose header declares none is a
/// voice of its own, "1".
DeclaredVoices DeclareVoices(const std::vector<SourceLine>& lines) {
  DeclaredVoices voices;
  bool body = false, voiceSeen = false;
  for (const SourceLine& line : lines) {
    const bool field = IsFieldLine(line.text);
    if (!body && field && line.text[0] == 'K') body = true;
    else if (body && !voiceSeen && !field && !Trim(line.text).empty() && line.text[0] != '%' &&
             line.text.substr(0, 3) != "[V:" && voices.order.empty()) {
      // With "1" in the order already, a later V:1 names this same voice instead of adding a
      // second one.
      voices.order.push_back("1");
    }
    if (line.text.substr(0, 2) == "V:") voiceSeen = true, voices.Declare(line.text.substr(2));
    for (size_t at = line.text.find("[V:"); at != std::string_view::npos; at = line.text.find("[V:", at + 1)) {
      voices.Declare(line.text.substr(at + 3));
    }
  }
  return voices;
}

/// The voices first: the one chosen, by id or name, may be declared after music of others.
VoiceChoice ChooseVoice(const std::vector<SourceLine>& lines, const std::string& wanted) {
  const DeclaredVoices voices = DeclareVoices(lines);
  const std::vector<std::string>& order = voices.order;
  VoiceChoice choice;
  // A tune with no V: but with music after K: has the order "1", so both fields become "1" and the
  // voice test holds throughout.
  choice.first = order.empty() ? std::string() : order.front();
  if (wanted.empty()) {
    choice.selected = choice.first;
    return choice;
  }
  for (const std::string& id : order) {
    if (id == wanted) choice.selected = id;
  }
  // Ids win over names. Names are tried in the sorted order of their ids, so if voices "10" and
  // "2" share a name, "10" is taken.
  for (const auto& [id, name] : voices.names) {
    if (choice.selected.empty() && name == wanted) choice.selected = id;
  }
  if (choice.selected.empty()) {
    std::string known;
    for (const std::string& id : order) known += (known.empty() ? "" : ", ") + id;
    throw ImportError(Place(lines.front().number, 0),
                      "no voice '" + wanted + "' in this tune" +
                          (known.empty() ? std::string(" (it has one voice)") : " (voices: " + known + ")"));
  }
  return choice;
}

/// "text" of "%%begintext align", "ps" of "%%beginps nosvg".
std::string_view BlockName(std::string_view rest) {
  size_t end = 0;
  while (end < rest.size() && IsLetter(rest[end])) ++end;
  return rest.substr(0, end);
}

class TuneReader final : public InlineFieldSink {
 public:
  TuneReader(const AbcImportOptions& options, WarningLog& log, bool& rounded)
      : log_(log), rounded_(rounded), music_(context_, *this, out_, log, rounded) {
    context_.chordVoice = options.chordVoice;
  }

  WrittenTune Read(const std::vector<SourceLine>& fileHeader, const std::vector<SourceLine>& lines,
                   const VoiceChoice& voice);

  void InlineField(char letter, std::string_view value, const SourceLine& line, size_t valueIndex) override;
  bool VoiceSelected() const override { return selectedVoice_.empty() || currentVoice_ == selectedVoice_; }

 private:
  void HeaderField(const SourceLine& line, bool inFileHeader);
  void StartBody(const SourceLine& line);
  void BodyLine(const SourceLine& line, bool& voiceLineSeen, bool& musicSeen);
  void BodyField(char letter, std::string_view value, const SourceLine& line, size_t valueIndex);
  void ApplyKey(std::string_view value, uint32_t line, size_t valueIndex);
  void ApplyMeter(std::string_view value, uint32_t line, size_t valueIndex);
  void ApplyTempo(std::string_view value, uint32_t line, size_t valueIndex);
  void SwitchVoice(std::string_view value);
  void Warn(uint32_t line, size_t valueIndex, const std::vector<FieldWarning>& warnings);

  WarningLog& log_;
  bool& rounded_;
  WrittenTune out_;
  MusicContext context_;
  // Built from context_ and out_, so it is declared after them: members are initialised in the
  // order of declaration.
  MusicLineReader music_;
  bool inBody_ = false;
  std::string selectedVoice_;
  std::string currentVoice_;
};

// Parsers count offsets from the start of the value, so the value's own index is added: offset 3
// in a value at byte 2 is byte 5, column 6.
void TuneReader::Warn(uint32_t line, size_t valueIndex, const std::vector<FieldWarning>& warnings) {
  for (const FieldWarning& w : warnings) log_.Warn(line, valueIndex + w.offset, w.text);
}

// Runs for the file header first, so the tune's own L: can replace the file's. T:, C: and P: of
// the file header are ignored; in the tune the first non-empty T: and C: stay, while the last P:
// wins.
void TuneReader::HeaderField(const SourceLine& line, bool inFileHeader) {
  const char letter = line.text[0];
  const std::string_view value = Trim(line.text.substr(2));
  const size_t valueIndex = static_cast<size_t>(value.data() - line.text.data());
  switch (letter) {
    case 'T':
      if (!inFileHeader && out_.title.empty()) out_.title = std::string(WithoutComment(value));
      break;
    case 'C':
      if (!inFileHeader && out_.composer.empty()) out_.composer = std::string(WithoutComment(value));
      break;
    case 'L':
    case 'M':
    case 'Q':
      BodyField(letter, value, line, valueIndex);
      break;
    case 'P':
      if (!inFileHeader) out_.partOrder = ParsePartOrder(value);
      break;
    case 'U':
      log_.Warn(line.number, 0, "user-defined symbols (U:) are not supported: left out");
      break;
    default:
      break;  // information fields: origin, notes, history, ...; V: is read when the voice is chosen
  }
}

void TuneReader::ApplyKey(std::string_view value, uint32_t line, size_t valueIndex) {
  const KeyField field = ParseKey(value);
  Warn(line, valueIndex, field.warnings);
  context_.key = field.key;
  Element e;
  e.kind = Kind::Key;
  e.fifths = field.key.fifths;
  e.minor = field.key.minor;
  e.line = line;
  e.column = static_cast<uint32_t>(valueIndex + 1);
  out_.elements.push_back(e);
}

// A meter that is not understood changes nothing. A free one only clears meterKnown: no element is
// added and the old numbers stay in the context, so meterKnown must be checked before they are
// used.
void TuneReader::ApplyMeter(std::string_view value, uint32_t line, size_t valueIndex) {
  const MeterField field = ParseMeter(value);
  Warn(line, valueIndex, field.warnings);
  if (!field.understood) return;
  context_.meterKnown = !field.free;
  if (field.free) return;
  context_.meter = {0, field.numerator, field.denominator};
  Element e;
  e.kind = Kind::Meter;
  e.numerator = field.numerator;
  e.denominator = field.denominator;
  e.line = line;
  e.column = static_cast<uint32_t>(valueIndex + 1);
  out_.elements.push_back(e);
}

void TuneReader::ApplyTempo(std::string_view value, uint32_t line, size_t valueIndex) {
  const TempoField field = ParseTempo(value);
  if (field.rounded) log_.RoundedAt(Place(line, valueIndex));
  // The flag is shared with the music reader, so rounding found earlier must survive an exact
  // tempo.
  rounded_ = rounded_ || field.rounded;
  Warn(line, valueIndex, field.warnings);
  if (!field.microsecondsPerQuarter) return;
  Element e;
  e.kind = Kind::Tempo;
  e.tempo = *field.microsecondsPerQuarter;
  e.line = line;
  e.column = static_cast<uint32_t>(valueIndex + 1);
  out_.elements.push_back(e);
}

void TuneReader::BodyField(char letter, std::string_view value, const SourceLine& line, size_t valueIndex) {
  switch (letter) {
    case 'K':
      ApplyKey(value, line.number, valueIndex);
      break;
    case 'M':
      ApplyMeter(value, line.number, valueIndex);
      break;
    case 'L': {
      const LengthField field = ParseUnitLength(value);
      Warn(line.number, valueIndex, field.warnings);
      // A length that cannot be read leaves the old one; in the header that may be the unset 0,
      // which StartBody then fills in.
      if (field.length) context_.unitLength = *field.length;
      break;
    }
    case 'Q':
      ApplyTempo(value, line.number, valueIndex);
      break;
    case 'P': {
      const std::string_view label = WithoutComment(value);
      if (label.empty()) break;
      Element e;
      e.kind = Kind::PartField;
      e.part = label[0];
      e.line = line.number;
      e.column = static_cast<uint32_t>(valueIndex + 1);
      out_.elements.push_back(e);
      break;
    }
    case 'U':
      log_.Warn(line.number, valueIndex, "user-defined symbols (U:) are not supported: left out");
      break;
    default:
      break;  // titles of parts, remarks, instructions, words after the tune
  }
}

void TuneReader::SwitchVoice(std::string_view value) {
  const std::string_view id = VoiceId(value);
  if (id.empty()) return;
  currentVoice_ = std::string(id);
  music_.SwitchVoice();
}

// V is handled before the voice test: otherwise a "[V:" inside another voice's music would be
// dropped and could not lead back to the chosen voice.
void TuneReader::InlineField(char letter, std::string_view value, const SourceLine& line, size_t valueIndex) {
  if (letter == 'V') {
    SwitchVoice(value);
    return;
  }
  if (VoiceSelected()) BodyField(letter, value, line, valueIndex);
}

/// The K: line that ends the header; the unit length, unless set, follows from the meter.
void TuneReader::StartBody(const SourceLine& line) {
  inBody_ = true;
  if (context_.unitLength.num == 0) {
    // A sixteenth below 3/4, else an eighth.
    const bool small = context_.meterKnown && context_.meter.numerator * 4 < context_.meter.denominator * 3;
    // The test is cross-multiplied to stay in whole numbers: 2/4 gives 8 < 12, so a sixteenth; 3/4
    // gives 12 < 12 and 6/8 gives 24 < 24, both false, so an eighth. This runs once, so an M: in
    // the body leaves the unit length as it is.
    context_.unitLength = small ? Fraction{1, 16} : Fraction{1, 8};
  }
  BodyField('K', Trim(line.text.substr(2)), line, 2);
}

void TuneReader::BodyLine(const SourceLine& line, bool& voiceLineSeen, bool& musicSeen) {
  const std::string_view text = line.text;
  if (!IsFieldLine(text)) {
    musicSeen = true;
    // Read runs for other voices too, as their lines may hold the "[V:" that leads back; StartLine
    // is only for the chosen one.
    if (VoiceSelected()) music_.StartLine();
    music_.Read(line);
    return;
  }
  const char letter = text[0];
  const std::string_view value = text.substr(2);
  if (letter == 'V') {
    SwitchVoice(value);
    // From here on, fields of other voices are skipped. With V:1 and V:2 in the header and 2
    // chosen, an L: straight after K: still applies, but one after a "V:1" line does not.
    voiceLineSeen = true;
    return;
  }
  // Until the first music and the first V:, the body still speaks for every voice.
  if (!VoiceSelected() && (voiceLineSeen || musicSeen)) return;
  if (letter == 'w' || letter == '+') music_.AddLyrics(LyricWords(value), letter == '+');
  else BodyField(letter, value, line, 2);
}

WrittenTune TuneReader::Read(const std::vector<SourceLine>& fileHeader, const std::vector<SourceLine>& lines,
                             const VoiceChoice& voice) {
  for (const SourceLine& line : fileHeader) {
    if (IsFieldLine(line.text)) HeaderField(line, true);
  }
  selectedVoice_ = voice.selected;
  // V: lines in the header do not switch voices, so the body opens in the first voice even if the
  // header lists several.
  currentVoice_ = voice.first;
  bool voiceLineSeen = false, musicSeen = false;
  std::string continued;  // a header field whose line ends in '\', joined with the lines after it
  std::string blockEnd;   // the line that ends a block of text, PostScript or SVG: no music before it
  for (const SourceLine& written : lines) {
    SourceLine line = written;
    if (!continued.empty()) {
      continued += line.text;
      line.text = continued;
    }
    const std::string_view field = Trim(WithoutComment(line.text));
    if (!inBody_ && IsFieldLine(line.text) && !field.empty() && field.back() == '\\') {
      log_.Warn(line.number, field.size() - 1,
                "a header field continued with '\\' is not standard ABC: joined with the next line");
      // The new string is built in full before the assignment, as field may be a view into
      // continued itself. "T:Long \" followed by "name" joins to "T:Long name".
      continued = std::string(field.substr(0, field.size() - 1));
      continue;
    }
    // Empties continued for the next line, while keep holds the joined text until this iteration
    // ends. line.text is then pointed at keep, as the move may have put the characters in another
    // buffer.
    const std::string keep = std::exchange(continued, std::string());
    if (!keep.empty()) line.text = keep;
    const std::string_view text = line.text;
    // Within a block even lines that look like fields or music are dropped, and so is the line
    // that closes it.
    if (!blockEnd.empty()) {
      if (text.substr(0, blockEnd.size()) == blockEnd) blockEnd.clear();
      continue;
    }
    // Set before the '%' test, which then skips this opening line itself. "%%begintext align"
    // waits for a line starting with "%%endtext".
    if (text.substr(0, 7) == "%%begin") blockEnd = "%%end" + std::string(BlockName(text.substr(7)));
    if (Trim(text).empty() || text[0] == '%') continue;  // comments and directives
    if (inBody_) {
      BodyLine(line, voiceLineSeen, musicSeen);
    } else if (!IsFieldLine(text)) {
      throw ImportError(Place(line.number, 0), "tune has no K: line before its music");
    } else if (text[0] == 'K') {
      StartBody(line);
    } else {
      HeaderField(line, false);
    }
  }
  if (!inBody_) throw ImportError(Place(lines.front().number, 0), "tune has no K: line");
  return std::move(out_);
}

}  // namespace

WrittenTune ReadTune(const std::vector<SourceLine>& fileHeader, const std::vector<SourceLine>& lines,
                     const AbcImportOptions& options, WarningLog& log, bool& rounded) {
  TuneReader reader(options, log, rounded);
  // ChooseVoice runs before Read is entered, so an unknown voice throws before any field is read
  // or warned about.
  return reader.Read(fileHeader, lines, ChooseVoice(lines, options.voiceName));
}

}  // namespace spieluhr::abc
