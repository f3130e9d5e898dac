#include "import/abc/fields.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "import/abc/text.h"
#include "music/letters.h"
#include "music/tempo.h"

namespace spieluhr::abc {
namespace {

constexpr size_t kLongestPartOrder = 256;

/// Index 0..6 for A..G.
int LetterIndex(char upper) { return upper - 'A'; }

/// The tonic and mode that open a K: value, and where the rest of the value starts.
struct Tonic {
  int fifths = 0;  ///< may lie beyond -7..7 ("C#lyd")
  bool minor = false;
  bool explicitOnly = false;  ///< "exp": only the accidentals written after it
  size_t end = 0;
};

/// The fifths a mode word moves its tonic's major key by; false for a word that is no mode.
bool ModeShift(const std::string& mode, Tonic& tonic) {
  static const std::pair<const char*, int> kModes[] = {{"maj", 0},  {"ion", 0},  {"mix", -1}, {"dor", -2}, {"aeo", -3},
                                                       {"min", -3}, {"phr", -4}, {"loc", -5}, {"lyd", 1}};
  if (mode == "m") {
    tonic.fifths -= 3, tonic.minor = true;
    return true;
  }
  if (mode == "exp") {
    tonic.explicitOnly = true;
    return true;
  }
  bool known = false;
  if (mode.size() >= 3) {
    for (const auto& [name, shift] : kModes) {
      if (mode.compare(0, 3, name) == 0) {
        tonic.fifths += shift;
        tonic.minor = shift == -3;
        known = true;
      }
    }
  }
  return known;
}

/// A letter, perhaps '#' or 'b', and a mode: its first three letters in any case, or "m" alone for minor.
Tonic ReadTonic(std::string_view value) {
  static constexpr int kMajorFifths[7] = {3, 5, 0, 2, 4, -1, 1};  // A B C D E F G
  auto at = [&](size_t k) { return k < value.size() ? value[k] : '\0'; };
  Tonic tonic;
  if (value.substr(0, 4) == "none") {
    tonic.end = 4;
    return tonic;
  }
  if (value.substr(0, 2) == "HP" || value.substr(0, 2) == "Hp") {
    // Highland pipes: played with c and f sharp, written without a signature.
    tonic.fifths = 2;
    tonic.end = 2;
    return tonic;
  }
  if (at(0) < 'A' || at(0) > 'G') return tonic;  // only a clef, accidentals or nothing: no signature
  tonic.fifths = kMajorFifths[LetterIndex(at(0))];
  size_t i = 1;
  if (at(i) == '#') tonic.fifths += 7, ++i;
  else if (at(i) == 'b') tonic.fifths -= 7, ++i;
  while (IsSpace(at(i))) ++i;
  size_t modeEnd = i;
  while (IsLetter(at(modeEnd))) ++modeEnd;
  std::string mode;
  for (size_t k = i; k < modeEnd; ++k) mode += Lower(value[k]);
  const bool keyword = mode.find('=') == std::string::npos && at(modeEnd) != '=';
  tonic.end = !mode.empty() && keyword && ModeShift(mode, tonic) ? modeEnd : i;
  return tonic;
}

/// Index 0..6 for A..G of a letter of our order c d e f g a h.
int LetterIndexOf(int ourLetter) {
  static constexpr int kIndices[kKeyLetters] = {2, 3, 4, 5, 6, 0, 1};
  return kIndices[ourLetter];
}

/// The sharps or flats of `fifths` in their order, added onto the letters; past seven the order starts again.
void AddSignature(int fifths, int accidentals[7]) {
  for (int k = 0; k < fifths; ++k) accidentals[LetterIndexOf(kSharpOrder[static_cast<size_t>(k % 7)])] += 1;
  for (int k = 0; k < -fifths; ++k) accidentals[LetterIndexOf(kFlatOrder[static_cast<size_t>(k % 7)])] -= 1;
}

/// A word of explicit accidentals ("^f", "_b_e", "=c") set onto the key; false when it is none.
bool SetExplicitAccidentals(std::string_view word, KeySignature& key) {
  size_t k = 0;
  while (k < word.size()) {
    int semitones = 0;
    if (word.compare(k, 2, "^^") == 0) semitones = 2, k += 2;
    else if (word.compare(k, 2, "__") == 0) semitones = -2, k += 2;
    else if (word[k] == '^') semitones = 1, ++k;
    else if (word[k] == '_') semitones = -1, ++k;
    else if (word[k] == '=') semitones = 0, ++k;
    else return false;
    const char letter = k < word.size() ? static_cast<char>(word[k] & ~0x20) : '\0';
    if (letter < 'A' || letter > 'G') return false;
    key.accidentals[LetterIndex(letter)] = semitones;
    ++k;
  }
  return true;
}

/// Clef words and settings that change no pitch.
bool IsIgnoredKeyWord(std::string_view word) {
  static const char* const kIgnored[] = {"clef=",   "treble",      "bass",        "alto",  "tenor", "perc",   "none",
                                         "middle=", "stafflines=", "staffscale=", "m=",    "t=",    "exp",    "style=",
                                         "cue=",    "+8",          "-8",          "name=", "nm=",   "sname=", "snm="};
  std::string lower;
  for (char c : word) lower += Lower(c);
  for (const char* w : kIgnored) {
    if (lower.compare(0, std::strlen(w), w) == 0) return true;
  }
  return false;
}

/// Digits from `i` on, each number capped at `cap`.
int64_t ReadCapped(std::string_view s, size_t& i, int64_t cap) {
  int64_t n = 0;
  while (i < s.size() && IsDigit(s[i])) n = std::min<int64_t>(n * 10 + (s[i++] - '0'), cap);
  return n;
}

/// A warning when a number in `value` is larger than the largest read, which takes its place.
void WarnOfLargeNumbers(std::string_view value, const char* what, std::vector<FieldWarning>& warnings) {
  for (size_t i = 0; i < value.size(); ++i) {
    if (!IsDigit(value[i]) || (i > 0 && IsDigit(value[i - 1]))) continue;
    const size_t start = i;
    const int64_t n = ReadCapped(value, i, kLargestNumber + 1);
    if (n > kLargestNumber) {
      warnings.push_back({start, std::string(what) + " " + std::string(value) + ": a number above " +
                                     std::to_string(kLargestNumber) + " taken as " + std::to_string(kLargestNumber)});
      return;
    }
  }
}

/// "1/8 3/8": the beat is their sum; nothing when one is no fraction.
std::optional<Fraction> SumOfBeats(std::string_view beats, bool& rounded) {
  Fraction sum{0, 1};
  size_t k = 0;
  while (k < beats.size()) {
    while (k < beats.size() && IsSpace(beats[k])) ++k;
    size_t end = k;
    while (end < beats.size() && !IsSpace(beats[end])) ++end;
    if (end > k) {
      const std::optional<Fraction> one = ParseFraction(beats.substr(k, end - k));
      if (!one) return std::nullopt;
      sum = Add(sum, *one, rounded);
    }
    k = end;
  }
  return sum;
}

}  // namespace

KeyField ParseKey(std::string_view value) {
  value = WithoutComment(value);
  KeyField field;
  const Tonic tonic = ReadTonic(value);
  if (!tonic.explicitOnly) AddSignature(tonic.fifths, field.key.accidentals);
  if (tonic.fifths > 7 || tonic.fifths < -7) field.warnings.push_back({0, "key with more than seven sharps or flats"});
  field.key.fifths = static_cast<int8_t>(std::clamp(tonic.fifths, -7, 7));
  field.key.minor = tonic.minor;
  // Then explicit accidentals ("^f _b =c"), "exp", and clef words that change no pitch.
  size_t i = tonic.end;
  while (i < value.size()) {
    while (i < value.size() && IsSpace(value[i])) ++i;
    if (i >= value.size()) break;
    size_t wordEnd = i;
    while (wordEnd < value.size() && !IsSpace(value[wordEnd])) ++wordEnd;
    const std::string_view word = value.substr(i, wordEnd - i);
    if (!SetExplicitAccidentals(word, field.key) && !IsIgnoredKeyWord(word)) {
      field.warnings.push_back({i, "key " + std::string(word) + " not understood: left out"});
    }
    i = wordEnd;
  }
  return field;
}

MeterField ParseMeter(std::string_view value) {
  value = WithoutComment(value);
  MeterField field;
  if (value.empty() || value == "none") {
    field.free = true;
    return field;
  }
  if (value == "C" || value == "C|") {
    field.numerator = field.denominator = value == "C" ? 4 : 2;
    return field;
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
  if (i < value.size() && value[i] == '/') den = ReadCapped(value, ++i, 65535);
  // "2/4 3/4", "5/4 (2/4 3/4)": meters that alternate, or a grouping shown beside the meter.
  const bool more = i < value.size() && IsSpace(value[i]);
  if (!sawDigit || (i != value.size() && !more) || num <= 0 || num > 65535 || den <= 0) {
    field.understood = false;
    field.warnings.push_back({0, "meter " + std::string(value) + " not understood: left out"});
    return field;
  }
  field.numerator = static_cast<uint16_t>(num);
  field.denominator = static_cast<uint16_t>(den);
  if (more) {
    field.warnings.push_back(
        {0, "meter " + std::string(value) + ": " + std::string(value.substr(0, i)) + " taken, the rest left out"});
  }
  return field;
}

std::optional<Fraction> ParseFraction(std::string_view value) {
  value = Trim(value);
  size_t i = 0;
  if (i >= value.size() || !IsDigit(value[i])) return std::nullopt;
  const int64_t num = ReadCapped(value, i, kLargestNumber);
  int64_t den = 1;
  if (i < value.size() && value[i] == '/') den = ReadCapped(value, ++i, kLargestNumber);
  if (i != value.size() || num == 0 || den == 0) return std::nullopt;
  bool rounded = false;  // terms of a million at most stay exact
  return Normalised(num, den, rounded);
}

LengthField ParseUnitLength(std::string_view value) {
  value = WithoutComment(value);
  LengthField field;
  field.length = ParseFraction(value);
  if (!field.length) field.warnings.push_back({0, "unit length " + std::string(value) + " not understood: left out"});
  else WarnOfLargeNumbers(value, "unit length", field.warnings);
  return field;
}

TempoField ParseTempo(std::string_view value) {
  value = WithoutComment(value);
  // Quoted words ("Allegro") tell no speed.
  std::string plain;
  bool quoted = false;
  for (char c : value) {
    if (c == '"') quoted = !quoted;
    else if (!quoted) plain += c;
  }
  const std::string_view v = Trim(plain);
  TempoField field;
  if (v.empty()) return field;
  auto notUnderstood = [&] {
    field.warnings.push_back({0, "tempo " + std::string(v) + " not understood: left out"});
    return field;
  };
  const size_t equals = v.find('=');
  Fraction beat{0, 1};
  std::string_view bpmText = v;
  if (equals != std::string_view::npos) {
    bpmText = Trim(v.substr(equals + 1));
    const std::optional<Fraction> sum = SumOfBeats(Trim(v.substr(0, equals)), field.rounded);
    if (!sum) return notUnderstood();
    beat = *sum;
  }
  size_t k = 0;
  const int64_t bpm = ReadCapped(bpmText, k, kLargestNumber);
  if (k == 0 || k != bpmText.size() || bpm == 0) return notUnderstood();
  // A bare number, the old form, counts quarters per minute, as abc2midi plays it.
  if (beat.num == 0) beat = {1, 4};
  WarnOfLargeNumbers(v, "tempo", field.warnings);
  // A quarter lasts a minute / (bpm * beat * 4).
  const WideInt quarters = WideInt{bpm} * beat.num * 4;  // per minute, times beat.den
  const WideInt us = (WideInt{kMicrosecondsPerMinute} * beat.den * 2 + quarters) / (quarters * 2);
  const WideInt kept = std::clamp<WideInt>(us, 1, UINT32_MAX);
  if (kept != us) {
    field.warnings.push_back(
        {0, "tempo " + std::string(v) +
                (us < 1 ? ": faster than a microsecond a quarter, " : ": slower than 4294 seconds a quarter, ") +
                "taken as that"});
  }
  field.microsecondsPerQuarter = static_cast<uint32_t>(kept);
  return field;
}

std::string_view VoiceId(std::string_view value) {
  value = WithoutComment(value);
  size_t end = 0;
  while (end < value.size() && !IsSpace(value[end]) && value[end] != ']') ++end;
  return value.substr(0, end);
}

VoiceField ParseVoice(std::string_view value) {
  VoiceField field;
  field.id = std::string(VoiceId(value));
  if (field.id.empty()) return field;
  value = WithoutComment(value);
  for (const char* setting : {"name=", "nm="}) {
    const size_t at = value.find(setting);
    if (at == std::string_view::npos) continue;
    const std::string_view rest = value.substr(at + std::strlen(setting));
    if (!rest.empty() && rest[0] == '"') {
      const size_t close = rest.find('"', 1);
      field.name = std::string(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    } else {
      size_t e = 0;
      while (e < rest.size() && !IsSpace(rest[e])) ++e;
      field.name = std::string(rest.substr(0, e));
    }
    break;  // name= before nm=
  }
  return field;
}

std::string ParsePartOrder(std::string_view value) {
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
  return readSequence(readSequence, 0);
}

std::string LyricWords(std::string_view value) {
  value = WithoutComment(value);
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
  return text;
}

}  // namespace spieluhr::abc
