#include "import/abc_import.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>

#include "import/import_error.h"

namespace spieluhr {
namespace {

__extension__ typedef __int128 Int128;

/// A length or a time in whole notes, kept exact so that no rounding adds up over a tune.
struct Rational {
  int64_t num = 0;
  int64_t den = 1;
};

constexpr int64_t kGrid = 4 * static_cast<int64_t>(kAbcTicksPerQuarter);  // ticks per whole note
constexpr int64_t kLargestDenominator = int64_t{1} << 40;
constexpr int64_t kLargestNumber = 1000000;  // in lengths, tuplets and bar counts
constexpr int kMostPasses = 16;              // of one repeat, through its endings
constexpr size_t kLongestPartOrder = 256;
constexpr size_t kMostPlayed = 4000000;       // items played, repeats and parts laid out

/// Exact while the terms stay small; a fraction grown past the tick grid is rounded onto it.
Rational Normalised(Int128 num, Int128 den, bool& rounded) {
  if (den < 0) num = -num, den = -den;
  Int128 a = num < 0 ? -num : num, b = den;
  while (b != 0) {
    Int128 t = a % b;
    a = b;
    b = t;
  }
  if (a > 1) num /= a, den /= a;
  if (den > kLargestDenominator || num > (Int128{1} << 62) || num < -(Int128{1} << 62)) {
    rounded = true;
    Int128 onGrid = (num * kGrid * 2 + den) / (den * 2);
    if (onGrid > (Int128{1} << 62)) onGrid = Int128{1} << 62;
    return Normalised(onGrid, kGrid, rounded);
  }
  return {static_cast<int64_t>(num), static_cast<int64_t>(den)};
}

Rational Add(Rational a, Rational b, bool& rounded) {
  return Normalised(Int128{a.num} * b.den + Int128{b.num} * a.den, Int128{a.den} * b.den, rounded);
}

Rational Times(Rational a, int64_t num, int64_t den, bool& rounded) {
  return Normalised(Int128{a.num} * num, Int128{a.den} * den, rounded);
}

uint64_t ToTicks(Rational r) {
  if (r.num <= 0) return 0;
  return static_cast<uint64_t>((Int128{r.num} * kGrid * 2 + r.den) / (Int128{r.den} * 2));
}

/// A change from its tick on; a second change at the same tick replaces the first.
template <typename Change>
void SetFrom(std::vector<Change>& changes, const Change& change) {
  if (!changes.empty() && changes.back().tick == change.tick) changes.back() = change;
  else changes.push_back(change);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == ' ' || c == '\t'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (IsSpace(s.front()) || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (IsSpace(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

/// A field's value without its comment; "\%" is a percent sign, not a comment.
std::string_view WithoutComment(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && (i == 0 || s[i - 1] != '\\')) return Trim(s.substr(0, i));
  }
  return Trim(s);
}

struct SourceLine {
  std::string_view text;  ///< without the line end
  uint32_t number = 0;
};

/// A field line "T:..." whose letter opens a field; a music line that starts "a:|" is no field.
bool IsFieldLine(std::string_view line) {
  if (line.size() < 2 || line[1] != ':') return false;
  const char c = line[0];
  if (c == '+') return true;
  if (!IsLetter(c) || (c >= 'a' && c <= 'g')) return false;
  return line.size() == 2 || (line[2] != '|' && line[2] != ':');
}

/// The base pitch of a letter in the octave of middle c, in semitones above c.
int LetterSemitone(char upper) {
  static constexpr int kSemitones[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  return kSemitones[upper - 'A'];
}

/// Our notation's letter for an ABC letter (B is h).
char OurLetter(char upper) { return upper == 'B' ? 'h' : Lower(upper); }

/// Index 0..6 for A..G.
int LetterIndex(char upper) { return upper - 'A'; }

enum class Kind : uint8_t { Note, Rest, Bar, RepeatStart, RepeatEnd, Ending, Tempo, Key, Meter, PartField };

/// One item of the chosen voice in written order; repeats are laid out when the voice is played.
struct Element {
  Kind kind = Kind::Bar;
  Rational length;       ///< Note, Rest
  int key = 60;          ///< Note
  Spelling spelling;     ///< Note
  bool tie = false;      ///< Note: tied to the next
  int lyrics = -1;       ///< Note: the first of a music line that has w: lines
  uint32_t endings = 0;  ///< Ending: bit n for pass n
  uint32_t tempo = 0;    ///< Tempo: microseconds per quarter
  int8_t fifths = 0;     ///< Key
  bool minor = false;    ///< Key
  uint16_t numerator = 4, denominator = 4;  ///< Meter
  char part = 0;         ///< PartField: the letter of a P: part
  uint32_t line = 0, column = 0;  ///< where it is written
};

/// Where `e` is written: `index` counts bytes of the line from 0.
void SetPlace(Element& e, uint32_t line, size_t index) {
  e.line = line;
  e.column = static_cast<uint32_t>(index + 1);
}

/// A key: the semitone offset of each letter A..G, and what to tell the writer.
struct KeyState {
  int accidentals[7] = {0, 0, 0, 0, 0, 0, 0};
  int8_t fifths = 0;
  bool minor = false;
};

class TuneReader {
 public:
  TuneReader(const AbcImportOptions& options, ImportedTune& tune) : options_(options), tune_(tune) {}

  void Read(const std::vector<SourceLine>& fileHeader, const std::vector<SourceLine>& lines);

 private:
  // Warnings: the first of each kind with its place, the rest counted.
  void Warn(uint32_t line, size_t index, const std::string& text);
  void FinishWarnings();

  void HeaderField(const SourceLine& line, bool inFileHeader);
  void BodyField(char letter, std::string_view value, const SourceLine& line, size_t valueIndex);
  void MusicLine(const SourceLine& line);

  // Fields; `index` is where the value starts in its line, for warnings.
  bool ParseKey(std::string_view value, uint32_t line, size_t index, KeyState& key);
  bool ParseMeter(std::string_view value, uint32_t line, size_t index, MeterChange& meter, bool& none);
  bool ParseFraction(std::string_view value, Rational& out);
  void ParseTempo(std::string_view value, uint32_t line, size_t index);
  void ParseLength(std::string_view value, uint32_t line, size_t index);
  void ParseVoice(std::string_view value);
  void ParsePartOrder(std::string_view value);
  void AddLyrics(std::string_view value, bool continuation);

  // Music
  int64_t ReadNumber(std::string_view s, size_t& i, uint32_t line);
  std::pair<int64_t, int64_t> ReadMultiplier(std::string_view s, size_t& i, uint32_t line);
  Rational ReadLength(std::string_view s, size_t& i, uint32_t line);
  struct ParsedNote {
    int key = 60;
    Spelling spelling;
    Rational length;
    bool tie = false;
    size_t column = 0;
    int letter = 0;  ///< 0..6 for A..G
    int octave = 0;
    int semitones = 0;
  };
  void RememberTie(const ParsedNote& note, bool tied);
  bool ReadNote(std::string_view s, size_t& i, uint32_t line, ParsedNote& note);
  void ReadChord(std::string_view s, size_t& i, uint32_t line);
  void ReadBar(std::string_view s, size_t& i, uint32_t line);
  uint32_t ReadEndings(std::string_view s, size_t& i, uint32_t line);
  void InlineField(std::string_view s, size_t& i, const SourceLine& line);
  void ReadTuplet(std::string_view s, size_t& i, uint32_t line);
  void ReadBrokenRhythm(std::string_view s, size_t& i, uint32_t line);
  /// Past the `close` that ends what starts at `i`; false, with a warning, when the line has none.
  bool SkipEnclosed(std::string_view s, size_t& i, char close, uint32_t line, const char* what);
  Rational TimedLength(Rational length);
  void AddSounding(Element element);
  void StartBar();

  void SwitchVoice(std::string_view id);
  bool VoiceSelected() const { return selectedVoice_.empty() || currentVoice_ == selectedVoice_; }

  // Playing order
  void Play();
  void PlaySegment(size_t begin, size_t end);
  size_t SkipEnding(size_t from, size_t end, int pass) const;
  bool LaterEndingWants(size_t from, size_t end, int pass) const;
  void Emit(const Element& element);

  SourcePlace Place(uint32_t line, size_t index) const {
    SourcePlace p;
    p.line = line;
    p.column = static_cast<uint32_t>(index + 1);
    return p;
  }

  const AbcImportOptions& options_;
  ImportedTune& tune_;

  std::map<std::string, size_t> warningKinds_;  // text -> index in tune_.warnings
  std::vector<uint64_t> warningRepeats_;

  bool inBody_ = false;
  Rational unitLength_{0, 1};  // 0 until L: or the meter sets it
  bool meterKnown_ = false;
  MeterChange meter_;
  KeyState key_;
  bool keySeen_ = false;

  std::vector<std::string> voiceOrder_;
  std::map<std::string, std::string> voiceNames_;
  std::string selectedVoice_;
  std::string currentVoice_;

  std::string partOrder_;

  // State while reading music.
  struct BarAccidental {
    int letter;
    int octave;
    int semitones;
  };
  std::vector<BarAccidental> barAccidentals_;
  int tupletLeft_ = 0;
  int64_t tupletNum_ = 1, tupletDen_ = 1;
  int brokenNext_ = 0;  // >0: the next note is shortened by 2^n; <0 lengthened
  long lastSounding_ = -1;
  bool lastWasNote_ = false;
  int tieLetter_ = -1, tieOctave_ = 0, tieSemitones_ = 0;
  long lineFirstNote_ = -1;    // the first note of the last music line of the voice
  bool lineHasNote_ = false;

  std::vector<Element> elements_;
  std::vector<std::vector<std::string>> lyrics_;
  std::vector<size_t> lyricsShown_;
  bool rounded_ = false;

  // Playing
  size_t played_ = 0;
  Rational now_;
  bool lastTied_ = false;
  uint64_t lastNoteEnd_ = 0;
};

void TuneReader::Warn(uint32_t line, size_t index, const std::string& text) {
  auto [it, fresh] = warningKinds_.emplace(text, tune_.warnings.size());
  if (!fresh) {
    ++warningRepeats_[it->second];
    return;
  }
  tune_.warnings.push_back({Place(line, index), text});
  warningRepeats_.push_back(0);
}

void TuneReader::FinishWarnings() {
  if (rounded_) Warn(0, 0, "lengths too fine for the tick grid were rounded");
  for (size_t i = 0; i < tune_.warnings.size(); ++i) {
    if (warningRepeats_[i] > 0) {
      tune_.warnings[i].text += " (and " + std::to_string(warningRepeats_[i]) + " more like it)";
    }
  }
}

bool TuneReader::ParseFraction(std::string_view value, Rational& out) {
  value = Trim(value);
  size_t i = 0;
  int64_t num = 0, den = 0;
  if (i >= value.size() || !IsDigit(value[i])) return false;
  while (i < value.size() && IsDigit(value[i])) num = std::min<int64_t>(num * 10 + (value[i++] - '0'), kLargestNumber);
  if (i < value.size() && value[i] == '/') {
    ++i;
    while (i < value.size() && IsDigit(value[i])) den = std::min<int64_t>(den * 10 + (value[i++] - '0'), kLargestNumber);
  } else {
    den = 1;
  }
  if (i != value.size() || num == 0 || den == 0) return false;
  out = Normalised(num, den, rounded_);
  return true;
}

bool TuneReader::ParseKey(std::string_view value, uint32_t line, size_t index, KeyState& key) {
  static constexpr char kSharpOrder[] = "FCGDAEB";
  static constexpr int kMajorFifths[7] = {3, 5, 0, 2, 4, -1, 1};  // A B C D E F G
  value = WithoutComment(value);
  key = KeyState{};
  size_t i = 0;
  int fifths = 0;
  bool explicitOnly = false;
  auto at = [&](size_t k) { return k < value.size() ? value[k] : '\0'; };

  if (value.substr(0, 4) == "none") {
    i = 4;
  } else if (value.substr(0, 2) == "HP" || value.substr(0, 2) == "Hp") {
    // Highland pipes: played with c and f sharp, written without a signature.
    i = 2;
    fifths = 2;
  } else if (at(0) >= 'A' && at(0) <= 'G') {
    fifths = kMajorFifths[LetterIndex(at(0))];
    i = 1;
    if (at(i) == '#') fifths += 7, ++i;
    else if (at(i) == 'b') fifths -= 7, ++i;
    while (IsSpace(at(i))) ++i;
    // The mode: its first three letters in any case, or "m" alone for minor.
    size_t modeEnd = i;
    while (IsLetter(at(modeEnd))) ++modeEnd;
    std::string mode;
    for (size_t k = i; k < modeEnd; ++k) mode += Lower(value[k]);
    const bool keyword = mode.find('=') == std::string::npos && at(modeEnd) != '=';
    if (!mode.empty() && keyword) {
      static const std::pair<const char*, int> kModes[] = {{"maj", 0}, {"ion", 0}, {"mix", -1}, {"dor", -2},
                                                           {"aeo", -3}, {"min", -3}, {"phr", -4},
                                                           {"loc", -5}, {"lyd", 1}};
      bool known = false;
      if (mode == "m") {
        fifths -= 3, key.minor = true, known = true;
      } else if (mode == "exp") {
        explicitOnly = true, known = true;
      } else if (mode.size() >= 3) {
        for (const auto& [name, shift] : kModes) {
          if (mode.compare(0, 3, name) == 0) {
            fifths += shift;
            key.minor = shift == -3;
            known = true;
          }
        }
      }
      if (known) i = modeEnd;
    }
  } else if (!value.empty() && value[0] != '^' && value[0] != '_' && value[0] != '=') {
    // Only a clef or nothing: no signature.
  }
  if (!explicitOnly) {
    for (int k = 0; k < fifths; ++k) key.accidentals[LetterIndex(kSharpOrder[k % 7])] += 1;
    for (int k = 0; k < -fifths; ++k) key.accidentals[LetterIndex(kSharpOrder[6 - k % 7])] -= 1;
  }
  if (fifths > 7 || fifths < -7) Warn(line, index, "key with more than seven sharps or flats");
  key.fifths = static_cast<int8_t>(std::clamp(fifths, -7, 7));

  // Then explicit accidentals ("^f _b =c"), "exp", and clef words that change no pitch.
  while (i < value.size()) {
    while (IsSpace(at(i))) ++i;
    if (i >= value.size()) break;
    size_t wordEnd = i;
    while (wordEnd < value.size() && !IsSpace(value[wordEnd])) ++wordEnd;
    std::string_view word = value.substr(i, wordEnd - i);
    size_t k = 0;
    bool accidentalsOnly = true;
    while (k < word.size()) {
      int semitones = 0;
      if (word.compare(k, 2, "^^") == 0) semitones = 2, k += 2;
      else if (word.compare(k, 2, "__") == 0) semitones = -2, k += 2;
      else if (word[k] == '^') semitones = 1, ++k;
      else if (word[k] == '_') semitones = -1, ++k;
      else if (word[k] == '=') semitones = 0, ++k;
      else { accidentalsOnly = false; break; }
      const char letter = k < word.size() ? static_cast<char>(word[k] & ~0x20) : '\0';
      if (letter < 'A' || letter > 'G') { accidentalsOnly = false; break; }
      key.accidentals[LetterIndex(letter)] = semitones;
      ++k;
    }
    if (!accidentalsOnly) {
      std::string lower;
      for (char c : word) lower += Lower(c);
      static const char* const kIgnored[] = {"clef=", "treble", "bass", "alto", "tenor", "perc", "none",
                                             "middle=", "stafflines=", "staffscale=", "m=", "t=", "exp",
                                             "style=", "cue=", "+8", "-8", "name=", "nm=", "sname=", "snm="};
      bool ignored = false;
      for (const char* w : kIgnored) {
        if (lower.compare(0, std::strlen(w), w) == 0) ignored = true;
      }
      if (!ignored) Warn(line, index + i, "key " + std::string(word) + " not understood: left out");
    }
    i = wordEnd;
  }
  return true;
}

bool TuneReader::ParseMeter(std::string_view value, uint32_t line, size_t index, MeterChange& meter, bool& none) {
  value = WithoutComment(value);
  none = false;
  if (value.empty() || value == "none") {
    none = true;
    return true;
  }
  if (value == "C") {
    meter = {0, 4, 4};
    return true;
  }
  if (value == "C|") {
    meter = {0, 2, 2};
    return true;
  }
  // "6/8", "2+3+2/8", "(2+3)/8"
  size_t i = 0;
  int64_t num = 0, part = 0, den = 0;
  if (i < value.size() && value[i] == '(') ++i;
  bool sawDigit = false;
  for (; i < value.size() && value[i] != '/'; ++i) {
    const char c = value[i];
    if (IsDigit(c)) {
      part = std::min<int64_t>(part * 10 + (c - '0'), 65535), sawDigit = true;
    } else if (c == '+' || c == ')' || IsSpace(c)) {
      num += part, part = 0;
    } else {
      sawDigit = false;
      break;
    }
  }
  num += part;
  if (i < value.size() && value[i] == '/') {
    for (++i; i < value.size() && IsDigit(value[i]); ++i) den = std::min<int64_t>(den * 10 + (value[i] - '0'), 65535);
  }
  if (!sawDigit || i != value.size() || num <= 0 || num > 65535 || den <= 0) {
    Warn(line, index, "meter " + std::string(value) + " not understood: left out");
    return false;
  }
  meter = {0, static_cast<uint16_t>(num), static_cast<uint16_t>(den)};
  return true;
}

void TuneReader::ParseLength(std::string_view value, uint32_t line, size_t index) {
  Rational length;
  if (!ParseFraction(WithoutComment(value), length)) {
    Warn(line, index, "unit length " + std::string(WithoutComment(value)) + " not understood: left out");
    return;
  }
  unitLength_ = length;
}

void TuneReader::ParseTempo(std::string_view value, uint32_t line, size_t index) {
  value = WithoutComment(value);
  // Quoted words ("Allegro") tell no speed.
  std::string plain;
  bool quoted = false;
  for (char c : value) {
    if (c == '"') quoted = !quoted;
    else if (!quoted) plain += c;
  }
  std::string_view v = Trim(plain);
  if (v.empty()) return;
  const size_t equals = v.find('=');
  Rational beat;
  std::string_view bpmText = v;
  if (equals != std::string_view::npos) {
    std::string_view beats = Trim(v.substr(0, equals));
    bpmText = Trim(v.substr(equals + 1));
    {
      // "1/8 3/8": the beat is their sum.
      beat = {0, 1};
      size_t k = 0;
      while (k < beats.size()) {
        while (k < beats.size() && IsSpace(beats[k])) ++k;
        size_t end = k;
        while (end < beats.size() && !IsSpace(beats[end])) ++end;
        Rational one;
        if (end > k) {
          if (!ParseFraction(beats.substr(k, end - k), one)) {
            Warn(line, index, "tempo " + std::string(v) + " not understood: left out");
            return;
          }
          beat = Add(beat, one, rounded_);
        }
        k = end;
      }
    }
  } else {
    beat = {0, 1};
  }
  int64_t bpm = 0;
  size_t k = 0;
  while (k < bpmText.size() && IsDigit(bpmText[k])) bpm = std::min<int64_t>(bpm * 10 + (bpmText[k++] - '0'), kLargestNumber);
  if (k == 0 || k != bpmText.size() || bpm == 0) {
    Warn(line, index, "tempo " + std::string(v) + " not understood: left out");
    return;
  }
  // A bare number, the old form, counts quarters per minute, as abc2midi plays it.
  if (beat.num == 0) beat = {1, 4};
  // A quarter lasts 60e6 / (bpm * beat * 4) microseconds.
  const Int128 us = (Int128{60000000} * beat.den * 2 + Int128{bpm} * beat.num * 4) / (Int128{bpm} * beat.num * 4 * 2);
  Element e;
  e.kind = Kind::Tempo;
  e.tempo = static_cast<uint32_t>(std::clamp<Int128>(us, 1, 0xFFFFFF));
  SetPlace(e, line, index);
  elements_.push_back(e);
}

void TuneReader::ParseVoice(std::string_view value) {
  value = WithoutComment(value);
  size_t end = 0;
  while (end < value.size() && !IsSpace(value[end]) && value[end] != ']') ++end;
  const std::string id(value.substr(0, end));
  if (id.empty()) return;
  if (std::find(voiceOrder_.begin(), voiceOrder_.end(), id) == voiceOrder_.end()) voiceOrder_.push_back(id);
  for (const char* field : {"name=", "nm="}) {
    const size_t at = value.find(field);
    if (at == std::string_view::npos) continue;
    std::string_view rest = value.substr(at + std::strlen(field));
    std::string name;
    if (!rest.empty() && rest[0] == '"') {
      const size_t close = rest.find('"', 1);
      name = std::string(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    } else {
      size_t e = 0;
      while (e < rest.size() && !IsSpace(rest[e])) ++e;
      name = std::string(rest.substr(0, e));
    }
    if (!voiceNames_.count(id)) voiceNames_[id] = name;
  }
}

void TuneReader::SwitchVoice(std::string_view value) {
  value = WithoutComment(value);
  size_t end = 0;
  while (end < value.size() && !IsSpace(value[end]) && value[end] != ']') ++end;
  if (end == 0) return;
  currentVoice_ = std::string(value.substr(0, end));
  // Each voice keeps its own tuplets, ties and broken rhythm: none crosses into another.
  tupletLeft_ = 0;
  brokenNext_ = 0;
  lastWasNote_ = false;
}

/// "(AB)3", "ABAC", "A2B.C": the parts in playing order, each as a letter.
void TuneReader::ParsePartOrder(std::string_view value) {
  value = WithoutComment(value);
  size_t i = 0;
  // A recursive reader of groups; the result is capped so that nested counts cannot blow up.
  auto readSequence = [&](auto& self, int depth) -> std::string {
    std::string out;
    while (i < value.size() && value[i] != ')') {
      std::string item;
      const char c = value[i];
      if (c == '(' && depth < 8) {
        ++i;
        item = self(self, depth + 1);
        if (i < value.size() && value[i] == ')') ++i;
      } else if (c >= 'A' && c <= 'Z') {
        item = std::string(1, c);
        ++i;
      } else {
        ++i;
        continue;
      }
      int count = 0;
      while (i < value.size() && IsDigit(value[i])) count = std::min(count * 10 + (value[i++] - '0'), 100);
      if (count == 0) count = 1;
      for (int k = 0; k < count && out.size() < kLongestPartOrder; ++k) out += item;
    }
    if (out.size() > kLongestPartOrder) out.resize(kLongestPartOrder);
    return out;
  };
  partOrder_ = readSequence(readSequence, 0);
}

void TuneReader::AddLyrics(std::string_view value, bool continuation) {
  value = WithoutComment(value);
  // Syllables joined back into words: "So-uth" is "South"; "\-" is a hyphen, "~" a blank.
  std::string text;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i] == '~' ? ' ' : value[i];
    if (c == '\\' && i + 1 < value.size() && value[i + 1] == '-') {
      text += '-';
      ++i;
    } else if (c == '-' || c == '_' || c == '*' || c == '|') {
      continue;
    } else if (static_cast<unsigned char>(c) >= 0x20) {
      if (c == ' ' && (text.empty() || text.back() == ' ')) continue;
      text += c;
    }
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.empty() || lineFirstNote_ < 0) return;
  Element& first = elements_[static_cast<size_t>(lineFirstNote_)];
  if (continuation) {
    if (first.lyrics >= 0 && !lyrics_[static_cast<size_t>(first.lyrics)].empty()) {
      lyrics_[static_cast<size_t>(first.lyrics)].back() += " " + text;
    }
    return;
  }
  if (first.lyrics < 0) {
    first.lyrics = static_cast<int>(lyrics_.size());
    lyrics_.emplace_back();
  }
  lyrics_[static_cast<size_t>(first.lyrics)].push_back(text);
}

void TuneReader::HeaderField(const SourceLine& line, bool inFileHeader) {
  const char letter = line.text[0];
  std::string_view value = Trim(line.text.substr(2));
  const size_t valueIndex = static_cast<size_t>(value.data() - line.text.data());
  switch (letter) {
    case 'T':
      if (!inFileHeader && tune_.title.empty()) tune_.title = std::string(WithoutComment(value));
      break;
    case 'C':
      if (!inFileHeader && tune_.composer.empty()) tune_.composer = std::string(WithoutComment(value));
      break;
    case 'L': case 'M': case 'Q':
      BodyField(letter, value, line, valueIndex);
      break;
    case 'V':
      if (!inFileHeader) ParseVoice(value);
      break;
    case 'P':
      if (!inFileHeader) ParsePartOrder(value);
      break;
    case 'U':
      Warn(line.number, 0, "user-defined symbols (U:) are not supported: left out");
      break;
    default:
      break;  // information fields: origin, notes, history, ...
  }
}

int64_t TuneReader::ReadNumber(std::string_view s, size_t& i, uint32_t line) {
  int64_t n = 0;
  const size_t start = i;
  while (i < s.size() && IsDigit(s[i])) {
    n = n * 10 + (s[i++] - '0');
    if (n > kLargestNumber) {
      n = kLargestNumber;
      while (i < s.size() && IsDigit(s[i])) ++i;
      Warn(line, start, "number too large: " + std::to_string(kLargestNumber) + " taken");
    }
  }
  return n;
}

/// "2", "/", "//", "3/2", "/4" after a note: how many unit lengths, as a fraction of small numbers.
std::pair<int64_t, int64_t> TuneReader::ReadMultiplier(std::string_view s, size_t& i, uint32_t line) {
  int64_t num = 1, den = 1;
  if (i < s.size() && IsDigit(s[i])) num = ReadNumber(s, i, line);
  while (i < s.size() && s[i] == '/') {
    ++i;
    if (i < s.size() && IsDigit(s[i])) {
      den *= std::max<int64_t>(ReadNumber(s, i, line), 1);
    } else {
      den *= 2;
    }
    if (den > kLargestNumber) den = kLargestNumber;
  }
  return {num, den};
}

Rational TuneReader::ReadLength(std::string_view s, size_t& i, uint32_t line) {
  const auto [num, den] = ReadMultiplier(s, i, line);
  return Times(unitLength_, num, den, rounded_);
}

bool TuneReader::ReadNote(std::string_view s, size_t& i, uint32_t line, ParsedNote& note) {
  const size_t start = i;
  note.column = i;
  // Accidental, perhaps a microtone ("_/", "^3/4").
  bool hasAccidental = false;
  int sign = 0, count = 0;
  while (i < s.size() && (s[i] == '^' || s[i] == '_' || s[i] == '=') && count < 2) {
    hasAccidental = true;
    if (s[i] == '=') {
      sign = 0, count = 2, ++i;
      break;
    }
    const int thisSign = s[i] == '^' ? 1 : -1;
    if (sign != 0 && thisSign != sign) break;
    sign = thisSign, ++count, ++i;
  }
  int semitones = sign * count;
  if (hasAccidental && sign != 0 && i < s.size() && (IsDigit(s[i]) || s[i] == '/')) {
    int64_t mnum = 1, mden = 1;
    if (IsDigit(s[i])) mnum = ReadNumber(s, i, line);
    if (i < s.size() && s[i] == '/') {
      ++i;
      mden = (i < s.size() && IsDigit(s[i])) ? std::max<int64_t>(ReadNumber(s, i, line), 1) : 2;
    }
    // Played as abc2midi's note: the semitones the fraction holds whole, toward zero.
    semitones = static_cast<int>(sign * std::min<int64_t>(mnum / mden, 2));
    if (mnum % mden != 0) Warn(line, start, "microtone accidental played without its fraction of a semitone");
  }
  if (i >= s.size() || !((s[i] >= 'A' && s[i] <= 'G') || (s[i] >= 'a' && s[i] <= 'g'))) {
    Warn(line, start, "accidental without a note: left out");
    return false;
  }
  const char written = s[i++];
  const char upper = static_cast<char>(written & ~0x20);
  int octave = written >= 'a' ? 1 : 0;
  while (i < s.size() && (s[i] == '\'' || s[i] == ',')) {
    octave += s[i] == '\'' ? 1 : -1;
    ++i;
  }
  octave = std::clamp(octave, -20, 20);
  const int letter = LetterIndex(upper);

  if (hasAccidental) {
    auto it = std::find_if(barAccidentals_.begin(), barAccidentals_.end(),
                           [&](const BarAccidental& b) { return b.letter == letter && b.octave == octave; });
    if (it == barAccidentals_.end()) barAccidentals_.push_back({letter, octave, semitones});
    else it->semitones = semitones;
  } else {
    auto it = std::find_if(barAccidentals_.begin(), barAccidentals_.end(),
                           [&](const BarAccidental& b) { return b.letter == letter && b.octave == octave; });
    if (it != barAccidentals_.end()) semitones = it->semitones;
    else if (tieLetter_ == letter && tieOctave_ == octave) semitones = tieSemitones_;  // carried over the tie
    else semitones = key_.accidentals[letter];
  }
  note.key = 60 + 12 * octave + LetterSemitone(upper) + semitones;
  note.spelling = semitones >= -1 && semitones <= 1 ? Spelling{OurLetter(upper), static_cast<int8_t>(semitones)}
                                                     : Spelling{};
  note.length = ReadLength(s, i, line);
  note.tie = false;
  if (i < s.size() && s[i] == '-') {
    note.tie = true;
    ++i;
  }
  note.letter = letter;
  note.octave = octave;
  note.semitones = semitones;
  return true;
}

void TuneReader::RememberTie(const ParsedNote& note, bool tied) {
  tieLetter_ = tied ? note.letter : -1;
  tieOctave_ = note.octave;
  tieSemitones_ = note.semitones;
}

Rational TuneReader::TimedLength(Rational length) {
  if (tupletLeft_ > 0) {
    length = Times(length, tupletNum_, tupletDen_, rounded_);
    --tupletLeft_;
  }
  if (brokenNext_ != 0) {
    const int64_t power = int64_t{1} << std::abs(brokenNext_);
    length = brokenNext_ > 0 ? Times(length, 1, power, rounded_) : Times(length, 2 * power - 1, power, rounded_);
    brokenNext_ = 0;
  }
  return length;
}

void TuneReader::AddSounding(Element element) {
  element.length = TimedLength(element.length);
  lastSounding_ = static_cast<long>(elements_.size());
  lastWasNote_ = true;
  if (element.kind == Kind::Note && !lineHasNote_) {
    lineHasNote_ = true;
    lineFirstNote_ = lastSounding_;
  }
  elements_.push_back(element);
}

void TuneReader::StartBar() {
  barAccidentals_.clear();
  lastWasNote_ = false;
}

void TuneReader::ReadChord(std::string_view s, size_t& i, uint32_t line) {
  const size_t start = i;
  ++i;  // '['
  std::vector<ParsedNote> notes;
  while (i < s.size() && s[i] != ']') {
    const char c = s[i];
    if (c == '^' || c == '_' || c == '=' || (c >= 'A' && c <= 'G') || (c >= 'a' && c <= 'g')) {
      ParsedNote n;
      if (ReadNote(s, i, line, n)) notes.push_back(n);
      else ++i;
    } else if (c == '"' || c == '!') {
      const size_t close = s.find(c, i + 1);
      i = close == std::string_view::npos ? s.size() : close + 1;
    } else if (IsSpace(c) || c == '.' || c == '~' || c == '(' || c == ')') {
      ++i;
    } else {
      Warn(line, i, std::string("'") + c + "' in a chord: left out");
      ++i;
    }
  }
  if (i >= s.size()) {
    Warn(line, start, "chord not closed with ']': left out");
    return;
  }
  ++i;  // ']'
  if (notes.empty()) {
    Warn(line, start, "empty chord: left out");
    return;
  }
  const auto [num, den] = ReadMultiplier(s, i, line);
  bool chordTie = false;
  if (i < s.size() && s[i] == '-') {
    chordTie = true;
    ++i;
  }
  const ParsedNote* chosen = &notes.back();
  if (options_.chordVoice == ChordVoice::Top) {
    chosen = &*std::max_element(notes.begin(), notes.end(),
                                [](const ParsedNote& a, const ParsedNote& b) { return a.key < b.key; });
  } else if (options_.chordVoice == ChordVoice::Bottom) {
    chosen = &*std::min_element(notes.begin(), notes.end(),
                                [](const ParsedNote& a, const ParsedNote& b) { return a.key < b.key; });
  }
  if (notes.size() > 1) {
    static const char* const kNames[] = {"top", "bottom", "last"};
    Warn(line, start, std::string("chord reduced to its ") + kNames[static_cast<int>(options_.chordVoice)] + " note");
  }
  Element e;
  e.kind = Kind::Note;
  e.key = chosen->key;
  e.spelling = chosen->spelling;
  e.tie = chosen->tie || chordTie;
  // The chord lasts as long as its first note, times the length written after it.
  e.length = Times(notes.front().length, num, den, rounded_);
  SetPlace(e, line, chosen->column);
  RememberTie(*chosen, e.tie);
  AddSounding(e);
}

uint32_t TuneReader::ReadEndings(std::string_view s, size_t& i, uint32_t line) {
  uint32_t mask = 0;
  const size_t start = i;
  while (i < s.size() && IsDigit(s[i])) {
    const int64_t first = ReadNumber(s, i, line);
    int64_t last = first;
    if (i + 1 < s.size() && s[i] == '-' && IsDigit(s[i + 1])) {
      ++i;
      last = ReadNumber(s, i, line);
    }
    for (int64_t n = first; n <= last && n <= kMostPasses; ++n) {
      if (n >= 1) mask |= 1u << n;
    }
    if (last > kMostPasses) Warn(line, start, "ending beyond the " + std::to_string(kMostPasses) + "th pass: left out");
    if (i + 1 < s.size() && s[i] == ',' && IsDigit(s[i + 1])) ++i;
    else break;
  }
  return mask;
}

void TuneReader::ReadBar(std::string_view s, size_t& i, uint32_t line) {
  const size_t start = i;
  std::string run;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '|' || c == ':') run += c;
    else if (c == '[' && i + 1 < s.size() && s[i + 1] == '|') run += c;
    else if (c == ']' && !run.empty() && run.back() == '|') run += c;
    else break;
    ++i;
  }
  const size_t firstBar = run.find('|');
  Element e;
  SetPlace(e, line, start);
  if (firstBar == std::string::npos) {
    if (run.size() < 2) {
      Warn(line, start, "':' alone: left out");
      return;
    }
    run = ":|:";  // "::" ends one repeat and starts the next
  }
  const size_t lastBar = run.rfind('|');
  const bool ends = run.find(':') < run.find('|');
  const bool starts = run.find(':', lastBar) != std::string::npos;
  if (ends) {
    e.kind = Kind::RepeatEnd;
    elements_.push_back(e);
  }
  e.kind = Kind::Bar;
  elements_.push_back(e);
  StartBar();
  if (starts) {
    e.kind = Kind::RepeatStart;
    elements_.push_back(e);
  }
  // "|1", ":|2", "|[2": a numbered ending right after the bar.
  if (i + 1 < s.size() && s[i] == '[' && IsDigit(s[i + 1])) ++i;
  if (i < s.size() && IsDigit(s[i]) && !starts) {
    e.kind = Kind::Ending;
    e.endings = ReadEndings(s, i, line);
    elements_.push_back(e);
  }
}

void TuneReader::ReadTuplet(std::string_view s, size_t& i, uint32_t line) {
  const size_t start = i;
  ++i;  // '('
  const int64_t p = ReadNumber(s, i, line);
  int64_t q = 0, r = 0;
  if (i < s.size() && s[i] == ':') {
    ++i;
    q = ReadNumber(s, i, line);
    if (i < s.size() && s[i] == ':') {
      ++i;
      r = ReadNumber(s, i, line);
    }
  }
  if (p < 2) {
    Warn(line, start, "tuplet of fewer than two notes: left out");
    return;
  }
  if (q == 0) {
    const bool compound = meterKnown_ && meter_.numerator % 3 == 0 && meter_.numerator > 3;
    switch (p) {
      case 2: case 4: case 8: q = 3; break;
      case 3: case 6: q = 2; break;
      default: q = compound ? 3 : 2; break;
    }
  }
  tupletNum_ = q;
  tupletDen_ = p;
  tupletLeft_ = static_cast<int>(std::min<int64_t>(r == 0 ? p : r, kLargestNumber));
}

void TuneReader::ReadBrokenRhythm(std::string_view s, size_t& i, uint32_t line) {
  const size_t start = i;
  const char c = s[i];
  int n = 0;
  while (i < s.size() && s[i] == c) ++n, ++i;
  if (!lastWasNote_ || lastSounding_ < 0 || n > 3) {
    Warn(line, start, "broken rhythm not between two notes: left out");
    return;
  }
  // ">" makes the first note longer by half and the second half as long; ">>" by three quarters.
  const int64_t power = int64_t{1} << n;
  Element& previous = elements_[static_cast<size_t>(lastSounding_)];
  if (c == '>') {
    previous.length = Times(previous.length, 2 * power - 1, power, rounded_);
    brokenNext_ = n;
  } else {
    previous.length = Times(previous.length, 1, power, rounded_);
    brokenNext_ = -n;
  }
}

void TuneReader::InlineField(std::string_view s, size_t& i, const SourceLine& line) {
  const size_t start = i;
  const size_t close = s.find(']', i);
  if (close == std::string_view::npos) {
    Warn(line.number, start, "inline field not closed with ']': left out");
    i = s.size();
    return;
  }
  const char letter = s[i + 1];
  std::string_view value = s.substr(i + 3, close - i - 3);
  i = close + 1;
  if (letter == 'V') {
    SwitchVoice(value);
    return;
  }
  if (!VoiceSelected()) return;
  BodyField(letter, value, line, start + 3);
}

void TuneReader::BodyField(char letter, std::string_view value, const SourceLine& line, size_t valueIndex) {
  switch (letter) {
    case 'K': {
      KeyState key;
      ParseKey(value, line.number, valueIndex, key);
      key_ = key;
      Element e;
      e.kind = Kind::Key;
      e.fifths = key.fifths;
      e.minor = key.minor;
      SetPlace(e, line.number, valueIndex);
      elements_.push_back(e);
      break;
    }
    case 'M': {
      MeterChange meter;
      bool none = false;
      if (ParseMeter(value, line.number, valueIndex, meter, none)) {
        meterKnown_ = !none;
        if (!none) {
          meter_ = meter;
          Element e;
          e.kind = Kind::Meter;
          e.numerator = meter.numerator;
          e.denominator = meter.denominator;
          SetPlace(e, line.number, valueIndex);
          elements_.push_back(e);
        }
      }
      break;
    }
    case 'L':
      ParseLength(value, line.number, valueIndex);
      break;
    case 'Q':
      ParseTempo(value, line.number, valueIndex);
      break;
    case 'P': {
      const std::string_view label = WithoutComment(value);
      if (!label.empty()) {
        Element e;
        e.kind = Kind::PartField;
        e.part = label[0];
        SetPlace(e, line.number, valueIndex);
        elements_.push_back(e);
      }
      break;
    }
    case 'U':
      Warn(line.number, valueIndex, "user-defined symbols (U:) are not supported: left out");
      break;
    default:
      break;  // titles of parts, remarks, instructions, words after the tune
  }
}

bool TuneReader::SkipEnclosed(std::string_view s, size_t& i, char close, uint32_t line, const char* what) {
  const size_t at = s.find(close, i + 1);
  if (at == std::string_view::npos) {
    Warn(line, i, std::string(what) + " not closed with '" + close + "': rest of the line left out");
    return false;
  }
  i = at + 1;
  return true;
}

void TuneReader::MusicLine(const SourceLine& line) {
  const std::string_view s = line.text;
  const uint32_t n = line.number;
  lineHasNote_ = false;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (!VoiceSelected()) {
      // Another voice: only a voice change matters.
      if (c == '%') return;
      if (c == '[' && i + 2 < s.size() && s[i + 1] == 'V' && s[i + 2] == ':') InlineField(s, i, line);
      else ++i;
      continue;
    }
    if ((c >= 'A' && c <= 'G') || (c >= 'a' && c <= 'g') || c == '^' || c == '_' || c == '=') {
      ParsedNote note;
      if (!ReadNote(s, i, n, note)) {
        ++i;
        continue;
      }
      Element e;
      e.kind = Kind::Note;
      e.key = note.key;
      e.spelling = note.spelling;
      e.length = note.length;
      e.tie = note.tie;
      SetPlace(e, n, note.column);
      RememberTie(note, note.tie);
      AddSounding(e);
      continue;
    }
    switch (c) {
      case ' ': case '\t': case '\r': case '`': case 'y': case '$': case ')':
        ++i;
        break;
      case '%':
        return;
      case '\\': {
        // A continuation: only blanks or a comment may follow.
        std::string_view rest = Trim(s.substr(i + 1));
        if (!rest.empty() && rest[0] != '%') Warn(n, i, "'\\' inside a line: left out");
        ++i;
        if (rest.empty() || rest[0] == '%') return;
        break;
      }
      case '"':
        if (!SkipEnclosed(s, i, '"', n, "chord symbol or annotation")) return;
        break;
      case '!': case '+': {
        // A decoration "!trill!" or "+trill+"; a lone "!" is an old line break.
        const size_t close = s.find(c, i + 1);
        if (close == std::string_view::npos) {
          if (c == '+') Warn(n, i, "'+' without its closing '+': left out");
          ++i;
        } else {
          i = close + 1;
        }
        break;
      }
      case '{':
        // Grace notes take no time of their own here.
        if (!SkipEnclosed(s, i, '}', n, "grace notes")) return;
        break;
      case '(':
        if (i + 1 < s.size() && IsDigit(s[i + 1])) ReadTuplet(s, i, n);
        else ++i;  // a slur
        break;
      case '.': case '~': case 'H': case 'L': case 'M': case 'O': case 'P': case 'S': case 'T': case 'u': case 'v':
        ++i;  // decorations: staccato, roll, fermata, accent, mordents, coda, segno, trill, bowing
        break;
      case '|': case ':':
        ReadBar(s, i, n);
        break;
      case '[':
        if (i + 1 < s.size() && s[i + 1] == '|') {
          ReadBar(s, i, n);
        } else if (i + 1 < s.size() && IsDigit(s[i + 1])) {
          ++i;
          Element e;
          e.kind = Kind::Ending;
          SetPlace(e, n, i - 1);
          e.endings = ReadEndings(s, i, n);
          elements_.push_back(e);
        } else if (i + 2 < s.size() && IsLetter(s[i + 1]) && s[i + 2] == ':') {
          InlineField(s, i, line);
        } else {
          ReadChord(s, i, n);
        }
        break;
      case 'z': case 'x': case 'Z': case 'X': {
        const size_t start = i++;
        Element e;
        e.kind = Kind::Rest;
        SetPlace(e, n, start);
        tieLetter_ = -1;
        if (c == 'z' || c == 'x') {
          e.length = ReadLength(s, i, n);
          AddSounding(e);
        } else {
          // A rest of whole bars: "Z4" is four bars of the meter.
          const int64_t bars = (i < s.size() && IsDigit(s[i])) ? ReadNumber(s, i, n) : 1;
          if (!meterKnown_) Warn(n, start, "bar rest without a meter: bars of 4/4 taken");
          const uint16_t num = meterKnown_ ? meter_.numerator : 4, den = meterKnown_ ? meter_.denominator : 4;
          e.length = Normalised(Int128{bars} * num, den, rounded_);
          elements_.push_back(e);
          lastWasNote_ = false;
        }
        break;
      }
      case '>': case '<':
        ReadBrokenRhythm(s, i, n);
        break;
      case '-':
        if (lastSounding_ >= 0 && lastWasNote_ && elements_[static_cast<size_t>(lastSounding_)].kind == Kind::Note) {
          elements_[static_cast<size_t>(lastSounding_)].tie = true;
        } else {
          Warn(n, i, "tie after no note: left out");
        }
        ++i;
        break;
      case '&': {
        Warn(n, i, "voice overlay '&' is not supported: left out up to the next bar line");
        const size_t bar = s.find('|', i);
        i = bar == std::string_view::npos ? s.size() : bar;
        break;
      }
      case ']':
        Warn(n, i, "']' without its '[': left out");
        ++i;
        break;
      default:
        if (static_cast<unsigned char>(c) >= 0x80) {
          Warn(n, i, "a byte outside ASCII in the music: left out");
        } else if ((c >= 'H' && c <= 'W') || (c >= 'h' && c <= 'w')) {
          Warn(n, i, std::string("symbol '") + c + "' has no meaning without U:: left out");
        } else {
          Warn(n, i, std::string("'") + c + "' not understood here: left out");
        }
        ++i;
        break;
    }
  }
}

void TuneReader::Read(const std::vector<SourceLine>& fileHeader, const std::vector<SourceLine>& lines) {
  for (const SourceLine& line : fileHeader) {
    if (IsFieldLine(line.text)) HeaderField(line, true);
  }
  // The voices first: the one chosen may be declared after music of others. Music before
  // any V: in a tune whose header declares none is a voice of its own, "1".
  bool body = false, voiceSeen = false;
  for (const SourceLine& line : lines) {
    const bool field = IsFieldLine(line.text);
    if (!body && field && line.text[0] == 'K') body = true;
    else if (body && !voiceSeen && !field && !Trim(line.text).empty() && line.text[0] != '%' &&
             line.text.substr(0, 3) != "[V:" && voiceOrder_.empty()) {
      voiceOrder_.push_back("1");
    }
    if (line.text.substr(0, 2) == "V:") voiceSeen = true, ParseVoice(line.text.substr(2));
    for (size_t at = line.text.find("[V:"); at != std::string_view::npos; at = line.text.find("[V:", at + 1)) {
      ParseVoice(line.text.substr(at + 3));
    }
  }
  if (!options_.voiceName.empty()) {
    for (const std::string& id : voiceOrder_) {
      if (id == options_.voiceName) selectedVoice_ = id;
    }
    for (const auto& [id, name] : voiceNames_) {
      if (selectedVoice_.empty() && name == options_.voiceName) selectedVoice_ = id;
    }
    if (selectedVoice_.empty()) {
      std::string known;
      for (const std::string& id : voiceOrder_) known += (known.empty() ? "" : ", ") + id;
      throw ImportError(Place(lines.front().number, 0),
                        "no voice '" + options_.voiceName + "' in this tune" +
                            (known.empty() ? std::string(" (it has one voice)") : " (voices: " + known + ")"));
    }
  } else if (!voiceOrder_.empty()) {
    selectedVoice_ = voiceOrder_.front();
  }
  // Music before the first V: belongs to the first voice.
  currentVoice_ = voiceOrder_.empty() ? std::string() : voiceOrder_.front();

  bool voiceLineSeen = false, musicSeen = false;
  for (const SourceLine& line : lines) {
    const std::string_view text = line.text;
    if (Trim(text).empty()) continue;
    if (text[0] == '%') continue;  // comments and directives
    const bool field = IsFieldLine(text);
    if (!inBody_) {
      if (!field) {
        throw ImportError(Place(line.number, 0), "tune has no K: line before its music");
      }
      if (text[0] == 'K') {
        inBody_ = true;
        if (unitLength_.num == 0) {
          // The unit length follows from the meter: a sixteenth below 3/4, else an eighth.
          const bool small = meterKnown_ && meter_.numerator * 4 < meter_.denominator * 3;
          unitLength_ = small ? Rational{1, 16} : Rational{1, 8};
        }
        keySeen_ = true;
        BodyField('K', Trim(text.substr(2)), line, 2);
      } else {
        HeaderField(line, false);
      }
      continue;
    }
    if (field) {
      const char letter = text[0];
      std::string_view value = text.substr(2);
      const size_t valueIndex = 2;
      if (letter == 'V') {
        SwitchVoice(value);
        voiceLineSeen = true;
        continue;
      }
      // Until the first music and the first V:, the body still speaks for every voice.
      if (!VoiceSelected() && (voiceLineSeen || musicSeen)) continue;
      if (letter == 'w' || letter == '+') {
        AddLyrics(value, letter == '+');
        continue;
      }
      BodyField(letter, value, line, valueIndex);
      continue;
    }
    musicSeen = true;
    if (VoiceSelected()) lineFirstNote_ = -1;
    MusicLine(line);
  }
  if (!keySeen_) throw ImportError(Place(lines.front().number, 0), "tune has no K: line");
  Play();
  FinishWarnings();
}

/// From an ending that is not this pass's: the next ending for it, or the music after the endings.
size_t TuneReader::SkipEnding(size_t from, size_t end, int pass) const {
  size_t afterRepeatEnd = end;
  bool pastRepeatEnd = false;
  for (size_t j = from; j < end; ++j) {
    const Element& e = elements_[j];
    if (e.kind == Kind::Ending && (e.endings & (1u << pass)) != 0) return j;
    if (e.kind == Kind::RepeatStart) return j;
    if (e.kind == Kind::RepeatEnd) {
      pastRepeatEnd = true;
      afterRepeatEnd = j + 1;
    }
    if (pastRepeatEnd && (e.kind == Kind::Note || e.kind == Kind::Rest)) return afterRepeatEnd;
  }
  return pastRepeatEnd ? afterRepeatEnd : end;
}

/// Whether an ending that follows this repeat sign, past bars and fields, is for `pass`.
bool TuneReader::LaterEndingWants(size_t from, size_t end, int pass) const {
  for (size_t j = from; j < end; ++j) {
    const Element& e = elements_[j];
    if (e.kind == Kind::Ending) return (e.endings & (1u << pass)) != 0;
    if (e.kind != Kind::Bar && e.kind != Kind::Tempo && e.kind != Kind::Key && e.kind != Kind::Meter) return false;
  }
  return false;
}

void TuneReader::PlaySegment(size_t begin, size_t end) {
  size_t repeatStart = begin;
  int pass = 1;
  uint32_t ending = 0;  // the mask of the ending being played, 0 outside endings
  size_t i = begin;
  while (i < end) {
    const Element& e = elements_[i];
    switch (e.kind) {
      case Kind::RepeatStart:
        repeatStart = i + 1;
        pass = 1;
        ending = 0;
        ++i;
        break;
      case Kind::RepeatEnd: {
        const bool more = pass < kMostPasses && (((ending >> (pass + 1)) & 1u) != 0 || LaterEndingWants(i + 1, end, pass + 1) ||
                                                 (ending == 0 && pass == 1));
        if (more) {
          ++pass;
          ending = 0;
          i = repeatStart;
        } else {
          repeatStart = i + 1;
          pass = 1;
          ending = 0;
          ++i;
        }
        break;
      }
      case Kind::Ending:
        if ((e.endings & (1u << pass)) != 0) {
          ending = e.endings;
          ++i;
        } else {
          const size_t next = SkipEnding(i + 1, end, pass);
          if (next < end && elements_[next].kind == Kind::Ending) {
            ending = elements_[next].endings;
            i = next + 1;
          } else {
            // No ending for this pass: the repeat is over.
            ending = 0;
            pass = 1;
            repeatStart = next;
            i = next;
          }
        }
        break;
      default:
        if (++played_ > kMostPlayed) {
          Warn(e.line, e.column - 1, "more than " + std::to_string(kMostPlayed) +
                                         " notes and changes with the repeats laid out: the rest left out");
          return;
        }
        Emit(e);
        ++i;
        break;
    }
  }
}

void TuneReader::Play() {
  lyricsShown_.assign(lyrics_.size(), 0);
  std::vector<std::pair<char, std::pair<size_t, size_t>>> parts;  // label, element range
  size_t firstPart = elements_.size();
  if (!partOrder_.empty()) {
    for (size_t i = 0; i < elements_.size(); ++i) {
      if (elements_[i].kind != Kind::PartField) continue;
      if (parts.empty()) firstPart = i;
      else parts.back().second.second = i;
      parts.push_back({elements_[i].part, {i + 1, elements_.size()}});
    }
  }
  if (parts.empty()) {
    PlaySegment(0, elements_.size());
  } else {
    PlaySegment(0, firstPart);
    for (const char label : partOrder_) {
      auto it = std::find_if(parts.begin(), parts.end(), [&](const auto& p) { return p.first == label; });
      if (it == parts.end()) {
        Warn(0, 0, std::string("part ") + label + " of the order P: is not in the tune: left out");
        continue;
      }
      if (played_ <= kMostPlayed) PlaySegment(it->second.first, it->second.second);
    }
  }
  tune_.endTick = ToTicks(now_);
}

void TuneReader::Emit(const Element& e) {
  const uint64_t tick = ToTicks(now_);
  switch (e.kind) {
    case Kind::Note: {
      const Rational end = Add(now_, e.length, rounded_);
      const uint64_t endTick = ToTicks(end);
      if (e.lyrics >= 0) {
        size_t& shown = lyricsShown_[static_cast<size_t>(e.lyrics)];
        const auto& verses = lyrics_[static_cast<size_t>(e.lyrics)];
        if (shown < verses.size()) tune_.texts.push_back({tick, verses[shown++]});
      }
      if (lastTied_ && !tune_.notes.empty() && tune_.notes.back().key == e.key && lastNoteEnd_ == tick) {
        tune_.notes.back().lengthTick = endTick - tune_.notes.back().startTick;
      } else if (endTick > tick) {
        ImportedNote note;
        note.startTick = tick;
        note.lengthTick = endTick - tick;
        note.key = e.key;
        note.spelling = e.spelling;
        note.place.line = e.line;
        note.place.column = e.column;
        tune_.notes.push_back(note);
      }
      lastTied_ = e.tie;
      lastNoteEnd_ = endTick;
      now_ = end;
      break;
    }
    case Kind::Rest:
      now_ = Add(now_, e.length, rounded_);
      lastTied_ = false;
      break;
    case Kind::Tempo:
      if (tune_.tempos.empty() || tune_.tempos.back().microsecondsPerQuarter != e.tempo) {
        SetFrom(tune_.tempos, TempoChange{tick, e.tempo});
      }
      break;
    case Kind::Key:
      SetFrom(tune_.keys, KeyChange{tick, e.fifths, e.minor});
      break;
    case Kind::Meter:
      SetFrom(tune_.meters, MeterChange{tick, e.numerator, e.denominator});
      break;
    default:
      break;
  }
}

/// The lines of `text`, each without its CR LF or LF.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
  uint32_t number = 0;
  size_t at = 0;
  while (at < text.size()) {
    const void* nl = std::memchr(text.data() + at, '\n', text.size() - at);
    const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!visit(SourceLine{line, ++number})) return;
    at = end + 1;
  }
}

/// The number of an "X:" line, or -1 when it has none.
int64_t TuneNumber(std::string_view line) {
  std::string_view v = Trim(line.substr(2));
  int64_t n = 0;
  size_t i = 0;
  while (i < v.size() && IsDigit(v[i]) && n < 1000000000) n = n * 10 + (v[i++] - '0');
  return i == 0 ? -1 : n;
}

}  // namespace

bool LooksLikeAbc(std::string_view bytes) {
  if (bytes.substr(0, 4) == "%abc") return true;
  bool found = false;
  ForEachLine(bytes.substr(0, 65536), [&](const SourceLine& line) {
    if (line.text.size() >= 2 && line.text[0] == 'X' && line.text[1] == ':') {
      const std::string_view rest = Trim(line.text.substr(2));
      found = !rest.empty() && IsDigit(rest[0]);
    }
    return !found;
  });
  return found;
}

ImportedTune ImportAbc(std::string_view text, const AbcImportOptions& options) {
  std::vector<SourceLine> fileHeader, lines;
  bool sawTune = false, inTune = false, done = false;
  int64_t number = -1;
  ForEachLine(text, [&](const SourceLine& line) {
    const bool tuneStart = line.text.size() >= 2 && line.text[0] == 'X' && line.text[1] == ':';
    if (inTune) {
      // A tune ends at an empty line or at the next tune.
      if (Trim(line.text).empty() || tuneStart) {
        done = true;
        return false;
      }
      lines.push_back(line);
      return true;
    }
    if (tuneStart) {
      sawTune = true;
      const int64_t n = TuneNumber(line.text);
      if (options.tune < 0 || n == options.tune) {
        inTune = true;
        number = n;
        lines.push_back(line);
      }
    } else if (!sawTune) {
      fileHeader.push_back(line);
    }
    return true;
  });
  (void)done;
  if (!inTune) {
    SourcePlace place;
    place.line = 1;
    place.column = 1;
    if (!sawTune) throw ImportError(place, "no tune: no line starts with X:");
    throw ImportError(place, "no tune X:" + std::to_string(options.tune) + " in this file");
  }

  ImportedTune tune;
  tune.ticksPerQuarter = kAbcTicksPerQuarter;
  TuneReader reader(options, tune);
  reader.Read(fileHeader, lines);
  tune.origin = options.sourceName.empty() ? std::string() : options.sourceName + ", ";
  tune.origin += "tune X:" + std::to_string(number);
  if (!options.voiceName.empty()) tune.origin += ", voice " + options.voiceName;
  return tune;
}

}  // namespace spieluhr
