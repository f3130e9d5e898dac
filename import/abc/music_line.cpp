/*
 * Turns the text of a music line into elements appended to out_.elements. Read walks the line with
 * one byte index, Symbol picks a reader by the character found there, and that reader moves the
 * index past what it used. Notes, chords and the rests z and x end in AddSounding, which applies
 * open tuplets and a pending broken rhythm to the written length. Tuplets, ties, bar accidentals
 * and broken rhythm live in members, so they carry on from one line to the next. For lyrics the
 * order is StartLine, Read, then AddLyrics, because the words attach to the first note Read
 * recorded.
 */
#include "import/abc/music_line.h"

#include <algorithm>
#include <cstdlib>

namespace spieluhr::abc {
namespace {

/// An element of `kind` written at byte `index` of line `line`.
Element At(Kind kind, uint32_t line, size_t index) {
  Element e;
  e.kind = kind;
  e.line = line;
  // Columns count from 1: byte 0 of the line is column 1.
  e.column = static_cast<uint32_t>(index + 1);
  return e;
}

/// The base pitch of a letter in the octave of middle c, in semitones above c.
int LetterSemitone(char upper) {
  // An octave runs from C up to B, so A and B sit above G, at 9 and 11, although their letters
  // come first. The index needs a capital from A to G.
  static constexpr int kSemitones[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
  return kSemitones[upper - 'A'];
}

/// Our notation's letter for an ABC letter (B is h).
char OurLetter(char upper) { return upper == 'B' ? 'h' : Lower(upper); }

bool IsAccidental(char c) { return c == '^' || c == '_' || c == '='; }

/// The q of a tuplet "(p" written without it: the notes take the time of q.
int64_t TupletTime(int64_t p, bool compoundMeter) {
  // "(3" puts three notes in the time of two and "(4" four in the time of three, whatever the
  // meter. For 5, 7 and 9 the meter decides: "(5" takes the time of three in 6/8, but of two in
  // 4/4.
  switch (p) {
    case 2:
    case 4:
    case 8:
      return 3;
    case 3:
    case 6:
      return 2;
    default:
      return compoundMeter ? 3 : 2;
  }
}

}  // namespace

void MusicLineReader::SwitchVoice() {
  tuplets_.clear();
  brokenNext_ = 0;
  // With this false, a ">" or "-" at the start of the new voice's music gets a warning and cannot
  // reach back to change a note of the voice before.
  lastWasNote_ = false;
}

void MusicLineReader::AddLyrics(const std::string& words, bool continuation) {
  // lineFirstNote_ stays negative after StartLine until a note is read, so words under a line of
  // rests are dropped.
  if (words.empty() || lineFirstNote_ < 0) return;
  Element& first = out_.elements[static_cast<size_t>(lineFirstNote_)];
  auto& lyrics = out_.lyrics;
  if (continuation) {
    // A continuation extends the last words stored for this note; if there are none yet, it is
    // dropped without a warning.
    if (first.lyrics >= 0 && !lyrics[static_cast<size_t>(first.lyrics)].empty()) {
      lyrics[static_cast<size_t>(first.lyrics)].back() += " " + words;
    }
    return;
  }
  // Element::lyrics is an index into out_.lyrics, negative until the note has words. The index is
  // taken before the new list is added, so it is that list's position. A second w: line under the
  // same music finds the index set and adds another entry to the same list.
  if (first.lyrics < 0) {
    first.lyrics = static_cast<int>(lyrics.size());
    lyrics.emplace_back();
  }
  lyrics[static_cast<size_t>(first.lyrics)].push_back(words);
}

// Without a digit at `i` this returns 0 and leaves `i` alone; callers use that 0 as "not written".
int64_t MusicLineReader::ReadNumber(std::string_view s, size_t& i, uint32_t line) {
  int64_t n = 0;
  const size_t start = i;
  while (i < s.size() && IsDigit(s[i])) {
    n = n * 10 + (s[i++] - '0');
    // Testing after each digit keeps the product from overflowing however long the run is. The
    // remaining digits are skipped, so that the caller does not take them for a second number and
    // the warning comes once.
    if (n > kLargestNumber) {
      n = kLargestNumber;
      while (i < s.size() && IsDigit(s[i])) ++i;
      Warn(line, start, "number too large: " + std::to_string(kLargestNumber) + " taken");
    }
  }
  return n;
}

/// "2", "/", "//", "3/2", "/4" after a note: how many unit lengths, as a fraction of small numbers.
std::pair<int64_t, int64_t> MusicLineReader::ReadMultiplier(std::string_view s, size_t& i, uint32_t line) {
  // Nothing written gives 1/1, "3/2" gives 3/2, "/" gives 1/2, and "//" halves twice to 1/4.
  int64_t num = 1, den = 1;
  if (i < s.size() && IsDigit(s[i])) num = ReadNumber(s, i, line);
  while (i < s.size() && s[i] == '/') {
    ++i;
    if (i < s.size() && IsDigit(s[i])) {
      // A written denominator of 0 counts as 1, so the fraction can be divided by.
      den *= std::max<int64_t>(ReadNumber(s, i, line), 1);
    } else {
      den *= 2;
    }
    // The cap is applied on each turn because a long run of slashes would otherwise double den
    // until it overflowed.
    if (den > kLargestNumber) den = kLargestNumber;
  }
  return {num, den};
}

Fraction MusicLineReader::ReadLength(std::string_view s, size_t& i, uint32_t line) {
  const auto [num, den] = ReadMultiplier(s, i, line);
  return Times(context_.unitLength, num, den, rounded_);
}

/// "^", "__", "=", or a microtone ("_/", "^3/4") before a note: its semitones; `written` when there is one.
int MusicLineReader::ReadAccidental(std::string_view s, size_t& i, uint32_t line, bool& written) {
  const size_t start = i;
  written = false;
  int sign = 0, count = 0;
  // Two signs at most, both the same way: "^^" is 2, "__" is -2. In "^_" reading stops at the "_",
  // and ReadNote then reports an accidental without a note.
  while (i < s.size() && IsAccidental(s[i]) && count < 2) {
    written = true;
    if (s[i] == '=') {
      // A natural has sign 0, so the result is 0 and no microtone fraction is read after it.
      sign = 0, count = 2, ++i;
      break;
    }
    const int thisSign = s[i] == '^' ? 1 : -1;
    if (sign != 0 && thisSign != sign) break;
    sign = thisSign, ++count, ++i;
  }
  if (!written || sign == 0 || i >= s.size() || !(IsDigit(s[i]) || s[i] == '/')) return sign * count;
  // From here the fraction replaces the count of signs: "^3/4" holds no whole semitone and gives
  // 0, "_3/2" gives -1, both with a warning. "^/" stands for a half.
  int64_t mnum = 1, mden = 1;
  if (IsDigit(s[i])) mnum = ReadNumber(s, i, line);
  if (i < s.size() && s[i] == '/') {
    ++i;
    mden = (i < s.size() && IsDigit(s[i])) ? std::max<int64_t>(ReadNumber(s, i, line), 1) : 2;
  }
  // Played as abc2midi's note: the semitones the fraction holds whole, toward zero.
  if (mnum % mden != 0) Warn(line, start, "microtone accidental played without its fraction of a semitone");
  return static_cast<int>(sign * std::min<int64_t>(mnum / mden, 2));
}

/// The accidental a note sounds with: its own, else one earlier in the bar, one carried over a tie, the key's.
int MusicLineReader::SoundingAccidental(int letter, int octave, bool written, int semitones) {
  // An accidental holds for its letter in its own octave: after "^f" a later "f" in the bar is
  // sharp, while "F" still follows the key.
  auto it = std::find_if(barAccidentals_.begin(), barAccidentals_.end(),
                         [&](const BarAccidental& b) { return b.letter == letter && b.octave == octave; });
  // A written natural is stored too, as 0. In G major "=f f" therefore gives two naturals, where
  // the key alone would raise the second.
  if (written) {
    if (it == barAccidentals_.end()) barAccidentals_.push_back({letter, octave, semitones});
    else it->semitones = semitones;
    return semitones;
  }
  if (it != barAccidentals_.end()) return it->semitones;
  // In "^f-|f" the bar line has emptied the list, but the tie still makes the second f sharp. That
  // f is not entered in the list, so a third one in the bar follows the key again. An untied note
  // or a rest sets tieLetter_ to -1, which matches no letter.
  if (tieLetter_ == letter && tieOctave_ == octave) return tieSemitones_;
  return context_.key.accidentals[letter];
}

bool MusicLineReader::ReadNote(std::string_view s, size_t& i, uint32_t line, ParsedNote& note) {
  const size_t start = i;
  note.column = i;
  bool hasAccidental = false;
  int semitones = ReadAccidental(s, i, line, hasAccidental);
  // On failure `i` stands at the character that is not a note, and the caller must step past it.
  if (i >= s.size() || !IsNoteLetter(s[i])) {
    Warn(line, start, "accidental without a note: left out");
    return false;
  }
  const char written = s[i++];
  // Clearing bit 0x20 turns an ASCII small letter into its capital: 'c' (0x63) becomes 'C' (0x43).
  const char upper = static_cast<char>(written & ~0x20);
  int octave = written >= 'a' ? 1 : 0;
  while (i < s.size() && (s[i] == '\'' || s[i] == ',')) {
    octave += s[i] == '\'' ? 1 : -1;
    ++i;
  }
  // This bounds the sum for the key, whatever the number of marks. It is not a playing range: C at
  // octave 20 still gives 300.
  octave = std::clamp(octave, -20, 20);
  const int letter = upper - 'A';
  semitones = SoundingAccidental(letter, octave, hasAccidental, semitones);
  // For "^f'" the octave is 1 + 1 = 2, so the key is 60 + 24 + 5 + 1 = 90.
  note.key = 60 + 12 * octave + LetterSemitone(upper) + semitones;
  // Double sharps and flats get a default Spelling; their pitch is in the key alone.
  note.spelling =
      semitones >= -1 && semitones <= 1 ? Spelling{OurLetter(upper), static_cast<int8_t>(semitones)} : Spelling{};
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

void MusicLineReader::RememberTie(const ParsedNote& note, bool tied) {
  // Called for each note that becomes an element, so a note without a tie wipes the memory of the
  // one before.
  tieLetter_ = tied ? note.letter : -1;
  tieOctave_ = note.octave;
  tieSemitones_ = note.semitones;
}

Fraction MusicLineReader::TimedLength(Fraction length) {
  // Each sounding element uses up one place in every open tuplet, the outer ones included, and its
  // length is scaled by all of them. In a plain "(3" an eighth becomes 1/8 * 2/3 = 1/12.
  for (Tuplet& tuplet : tuplets_) {
    length = Times(length, tuplet.num, tuplet.den, rounded_);
    --tuplet.left;
  }
  std::erase_if(tuplets_, [](const Tuplet& tuplet) { return tuplet.left <= 0; });
  if (brokenNext_ != 0) {
    // This is the second half of a broken rhythm. After ">" brokenNext_ is 1 and the length is
    // multiplied by 1/2; after "<" it is -1 and the factor is 3/2.
    const int64_t power = int64_t{1} << std::abs(brokenNext_);
    length = brokenNext_ > 0 ? Times(length, 1, power, rounded_) : Times(length, 2 * power - 1, power, rounded_);
    brokenNext_ = 0;
    // The element is not in the list yet, so the current size is the index it will get. That holds
    // because AddSounding appends it straight after this call.
    brokenSecond_ = static_cast<long>(out_.elements.size());
  }
  return length;
}

void MusicLineReader::AddSounding(Element element) {
  element.length = TimedLength(element.length);
  lastSounding_ = static_cast<long>(out_.elements.size());
  lastWasNote_ = true;
  // Rests go through here as well, but lyrics must hang on a note, so a rest at the start of the
  // line is passed over.
  if (element.kind == Kind::Note && !lineHasNote_) {
    lineHasNote_ = true;
    lineFirstNote_ = lastSounding_;
  }
  Add(element);
}

void MusicLineReader::StartBar() {
  // The tie memory and brokenNext_ are kept: a tie carries its accidental over the bar line, and
  // "A>|B" still shortens B.
  barAccidentals_.clear();
  lastWasNote_ = false;
}

void MusicLineReader::SingleNote(std::string_view s, size_t& i, uint32_t line) {
  ParsedNote note;
  if (!ReadNote(s, i, line, note)) {
    ++i;
    return;
  }
  Element e = At(Kind::Note, line, note.column);
  e.key = note.key;
  e.spelling = note.spelling;
  e.length = note.length;
  e.tie = note.tie;
  RememberTie(note, note.tie);
  AddSounding(e);
}

/// The notes between '[' and ']'; false, with a warning, when the line ends first.
bool MusicLineReader::ReadChordNotes(std::string_view s, size_t& i, uint32_t line, std::vector<ParsedNote>& notes) {
  const size_t start = i;
  ++i;  // '['
  while (i < s.size() && s[i] != ']') {
    const char c = s[i];
    if (IsAccidental(c) || IsNoteLetter(c)) {
      ParsedNote n;
      // ReadNote enters accidentals in the bar's list, so those of chord notes dropped later still
      // affect the rest of the bar.
      if (ReadNote(s, i, line, n)) notes.push_back(n);
      else ++i;
    } else if (c == '"' || c == '!') {
      const size_t close = s.find(c, i + 1);
      // A quote or decoration with no closing mark takes the index to the end of the line, which
      // then counts as an unclosed chord.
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
    return false;
  }
  ++i;  // ']'
  return true;
}

void MusicLineReader::ReadChord(std::string_view s, size_t& i, uint32_t line) {
  const size_t start = i;
  std::vector<ParsedNote> notes;
  if (!ReadChordNotes(s, i, line, notes)) return;
  if (notes.empty()) {
    Warn(line, start, "empty chord: left out");
    return;
  }
  // The multiplier comes on top of the lengths inside the brackets: "[C2E]3" lasts 2 * 3 = 6 unit
  // lengths.
  const auto [num, den] = ReadMultiplier(s, i, line);
  bool chordTie = false;
  if (i < s.size() && s[i] == '-') {
    chordTie = true;
    ++i;
  }
  auto lower = [](const ParsedNote& a, const ParsedNote& b) { return a.key < b.key; };
  // The last note written stands unless Top or Bottom is asked for; those two compare sounding
  // keys, accidentals included. `chosen` points into `notes`, which must not grow from here on.
  const ParsedNote* chosen = &notes.back();
  if (context_.chordVoice == ChordVoice::Top) chosen = &*std::max_element(notes.begin(), notes.end(), lower);
  else if (context_.chordVoice == ChordVoice::Bottom) chosen = &*std::min_element(notes.begin(), notes.end(), lower);
  if (notes.size() > 1) {
    Warn(line, start,
         "chord reduced to its " + std::string(kChordVoiceNames[static_cast<int>(context_.chordVoice)]) + " note");
  }
  Element e = At(Kind::Note, line, chosen->column);
  e.key = chosen->key;
  e.spelling = chosen->spelling;
  e.tie = chosen->tie || chordTie;
  // The chord lasts as long as its first note, times the length written after it.
  e.length = Times(notes.front().length, num, den, rounded_);
  RememberTie(*chosen, e.tie);
  AddSounding(e);
}

void MusicLineReader::ReadRest(std::string_view s, size_t& i, uint32_t line) {
  const char c = s[i];
  const size_t start = i++;
  Element e = At(Kind::Rest, line, start);
  // A rest ends a tie, so the note after it does not inherit the tied accidental.
  tieLetter_ = -1;
  if (c == 'z' || c == 'x') {
    e.length = ReadLength(s, i, line);
    AddSounding(e);
    return;
  }
  // A rest of whole bars: "Z4" is four bars of the meter.
  const int64_t bars = (i < s.size() && IsDigit(s[i])) ? ReadNumber(s, i, line) : 1;
  const bool meterKnown = context_.meterKnown;
  if (!meterKnown) Warn(line, start, "bar rest without a meter: bars of 4/4 taken");
  const uint16_t num = meterKnown ? context_.meter.numerator : 4, den = meterKnown ? context_.meter.denominator : 4;
  // "Z4" in 6/8 gives 24/8. The product is formed in WideInt before it is reduced.
  e.length = Normalised(WideInt{bars} * num, den, rounded_);
  // Added without AddSounding, so a bar rest uses up no tuplet place and takes no broken rhythm.
  // lastSounding_ still points at an earlier note, hence the flag is cleared next: a ">" here must
  // not change that note.
  Add(e);
  lastWasNote_ = false;
}

uint32_t MusicLineReader::ReadEndings(std::string_view s, size_t& i, uint32_t line) {
  // Bit n stands for pass n, as the playing order tests it: "1,3" gives 2 + 8 = 10 and "1-3" gives
  // 2 + 4 + 8 = 14. Bit 0 stays clear.
  uint32_t mask = 0;
  const size_t start = i;
  while (i < s.size() && IsDigit(s[i])) {
    const int64_t first = ReadNumber(s, i, line);
    int64_t last = first;
    if (i + 1 < s.size() && s[i] == '-' && IsDigit(s[i + 1])) {
      ++i;
      last = ReadNumber(s, i, line);
    }
    // Stopping at kMostPasses keeps both the loop and the shift small when a huge number is
    // written.
    for (int64_t n = first; n <= last && n <= kMostPasses; ++n) {
      if (n >= 1) mask |= 1u << n;
    }
    if (last > kMostPasses) Warn(line, start, "ending beyond the " + std::to_string(kMostPasses) + "th pass: left out");
    // A comma is taken only with a digit after it; otherwise it is left for Symbol.
    if (i + 1 < s.size() && s[i] == ',' && IsDigit(s[i + 1])) ++i;
    else break;
  }
  return mask;
}

void MusicLineReader::ReadBar(std::string_view s, size_t& i, uint32_t line) {
  const size_t start = i;
  std::string run;
  while (i < s.size()) {
    const char c = s[i];
    // A "[" joins the run only before a "|", and a "]" only right after one. So "|[2" and "|[CEG]"
    // keep their bracket for the ending or the chord.
    if (c == '|' || c == ':') run += c;
    else if (c == '[' && i + 1 < s.size() && s[i + 1] == '|') run += c;
    else if (c == ']' && !run.empty() && run.back() == '|') run += c;
    else break;
    ++i;
  }
  if (run.find('|') == std::string::npos) {
    if (run.size() < 2) {
      Warn(line, start, "':' alone: left out");
      return;
    }
    run = ":|:";  // "::" ends one repeat and starts the next
  }
  const size_t lastBar = run.rfind('|');
  // Without a colon find gives npos, the largest value, so the comparison is false. For ":|:" the
  // first colon is at 0 and the bar at 1, and a colon follows the last bar: both flags are set.
  const bool ends = run.find(':') < run.find('|');
  const bool starts = run.find(':', lastBar) != std::string::npos;
  // The order of elements matters to the playing order. With the repeat end before the bar, a jump
  // back skips that bar; with the repeat start after it, the bar is not part of the repeated
  // stretch.
  if (ends) Add(At(Kind::RepeatEnd, line, start));
  Element bar = At(Kind::Bar, line, start);
  bar.doubleBar =
      run.find("||") != std::string::npos || run.find("[|") != std::string::npos || run.find("|]") != std::string::npos;
  bar.repeatSign = ends || starts;
  Add(bar);
  StartBar();
  if (starts) Add(At(Kind::RepeatStart, line, start));
  // "|1", ":|2", "|[2": a numbered ending right after the bar.
  if (i + 1 < s.size() && s[i] == '[' && IsDigit(s[i + 1])) ++i;
  if (i < s.size() && IsDigit(s[i]) && !starts) {
    Element e = At(Kind::Ending, line, start);
    e.endings = ReadEndings(s, i, line);
    Add(e);
  }
}

void MusicLineReader::ReadTuplet(std::string_view s, size_t& i, uint32_t line) {
  const size_t start = i;
  ++i;  // '('
  const int64_t p = ReadNumber(s, i, line);
  // ReadNumber gives 0 for a part not written, so "(3::2" leaves q open and sets r to 2.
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
    // Compound here means a numerator of 6, 9, 12 and so on; 3/4 does not count.
    q = TupletTime(p, context_.meterKnown && context_.meter.numerator % 3 == 0 && context_.meter.numerator > 3);
  }
  // "(7:8:8(3A/A/A/ A/A/A/A/A/": a tuplet inside another takes its share of the outer one's time.
  if (tuplets_.size() >= kMostNestedTuplets) {
    Warn(line, start, "tuplet inside " + std::to_string(kMostNestedTuplets) + " others: left out");
    return;
  }
  // The notes are scaled by q/p, and r of them are counted, p when r is not given: "(3" is 2/3 for
  // three notes. p is at least 2 here, so the division is sound.
  tuplets_.push_back({q, p, std::min<int64_t>(r == 0 ? p : r, kLargestNumber)});
}

void MusicLineReader::ReadBrokenRhythm(std::string_view s, size_t& i, uint32_t line) {
  const size_t start = i;
  const char c = s[i];
  int n = 0;
  while (i < s.size() && s[i] == c) ++n, ++i;
  // The whole run of signs has been passed by now, so a refused one is not read again. The limit
  // of 3 also bounds the powers of two here and in TimedLength.
  if (!lastWasNote_ || lastSounding_ < 0 || n > 3) {
    Warn(line, start, "broken rhythm not between two notes: left out");
    return;
  }
  // "A>B>c>d" is two pairs, 3:1:3:1: the second note of a pair does not start another.
  if (lastSounding_ == brokenSecond_) {
    Warn(line, start, "broken rhythm after the second note of another: left out");
    return;
  }
  // ">" makes the first note longer by half and the second half as long; ">>" by three quarters.
  const int64_t power = int64_t{1} << n;
  Element& previous = out_.elements[static_cast<size_t>(lastSounding_)];
  if (c == '>') {
    // The earlier element is changed in place, and brokenNext_ leaves the other half to
    // TimedLength. The factors 3/2 and 1/2, or 7/4 and 1/4, add up to 2, so the pair keeps its
    // total: "A>B" in eighths becomes 3/16 and 1/16.
    previous.length = Times(previous.length, 2 * power - 1, power, rounded_);
    brokenNext_ = n;
  } else {
    previous.length = Times(previous.length, 1, power, rounded_);
    brokenNext_ = -n;
  }
}

void MusicLineReader::ReadTie(size_t i, uint32_t line) {
  // A "-" right after a note or chord is read with it; this serves one set apart, as in "c -".
  // lastWasNote_ is also true after z and x, so the kind must be tested too.
  if (lastSounding_ >= 0 && lastWasNote_ && out_.elements[static_cast<size_t>(lastSounding_)].kind == Kind::Note) {
    out_.elements[static_cast<size_t>(lastSounding_)].tie = true;
  } else {
    Warn(line, i, "tie after no note: left out");
  }
}

void MusicLineReader::InlineField(const SourceLine& line, size_t& i) {
  const std::string_view s = line.text;
  const size_t start = i;
  const size_t close = s.find(']', i);
  if (close == std::string_view::npos) {
    Warn(line.number, start, "inline field not closed with ']': left out");
    i = s.size();
    return;
  }
  const char letter = s[i + 1];
  // Callers have checked for "[", a letter and ":", so the first "]" is at i + 3 or later and the
  // length cannot be negative.
  const std::string_view value = s.substr(i + 3, close - i - 3);
  i = close + 1;
  // context_ is held by reference, so whatever the sink changes in it applies from the next symbol
  // on.
  fields_.InlineField(letter, value, line, start + 3);
}

bool MusicLineReader::SkipEnclosed(std::string_view s, size_t& i, char close, uint32_t line, const char* what) {
  // The search starts one past `i` because a quote is closed by the same character that opens it.
  // On failure `i` stays put, and the false result makes Read leave the line.
  const size_t at = s.find(close, i + 1);
  if (at == std::string_view::npos) {
    Warn(line, i, std::string(what) + " not closed with '" + close + "': rest of the line left out");
    return false;
  }
  i = at + 1;
  return true;
}

/// A continuation: only blanks or a comment may follow.
bool MusicLineReader::Continuation(std::string_view s, size_t& i, uint32_t line) {
  const std::string_view rest = Trim(s.substr(i + 1));
  if (!rest.empty() && rest[0] != '%') Warn(line, i, "'\\' inside a line: left out");
  ++i;
  // True means reading goes on, so a real continuation returns false and ends this line; the
  // members carry tuplets and ties into the next one.
  return !rest.empty() && rest[0] != '%';
}

/// A decoration "!trill!" or "+trill+"; a lone "!" is an old line break.
void MusicLineReader::Decoration(std::string_view s, size_t& i, uint32_t line) {
  const char c = s[i];
  const size_t close = s.find(c, i + 1);
  if (close == std::string_view::npos) {
    if (c == '+') Warn(line, i, "'+' without its closing '+': left out");
    ++i;
  } else {
    i = close + 1;
  }
}

/// "[|" a bar, "[2" an ending, "[K:D]" an inline field, else a chord.
void MusicLineReader::Bracket(const SourceLine& line, size_t& i) {
  const std::string_view s = line.text;
  if (i + 1 < s.size() && s[i + 1] == '|') {
    ReadBar(s, i, line.number);
  } else if (i + 1 < s.size() && IsDigit(s[i + 1])) {
    ++i;
    Element e = At(Kind::Ending, line.number, i - 1);
    e.endings = ReadEndings(s, i, line.number);
    Add(e);
  } else if (i + 2 < s.size() && IsLetter(s[i + 1]) && s[i + 2] == ':') {
    InlineField(line, i);
  } else {
    ReadChord(s, i, line.number);
  }
}

void MusicLineReader::Unknown(char c, size_t& i, uint32_t line) {
  // char may be signed, and then bytes from 0x80 up would be negative without the cast. A UTF-8
  // character of several bytes gives a warning for each byte.
  if (static_cast<unsigned char>(c) >= 0x80) {
    Warn(line, i, "a byte outside ASCII in the music: left out");
  } else if ((c >= 'H' && c <= 'W') || (c >= 'h' && c <= 'w')) {
    Warn(line, i, std::string("symbol '") + c + "' has no meaning without U:: left out");
  } else {
    Warn(line, i, std::string("'") + c + "' not understood here: left out");
  }
  ++i;
}

bool MusicLineReader::Symbol(const SourceLine& line, size_t& i) {
  const std::string_view s = line.text;
  const uint32_t n = line.number;
  const char c = s[i];
  // Each branch that returns true must move `i` forward, or Read would loop for ever on the same
  // character.
  if (IsNoteLetter(c) || IsAccidental(c)) {
    SingleNote(s, i, n);
    return true;
  }
  switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '`':
    case 'y':
    case '$':
    case ')':
      // lastWasNote_ is left as it is, so "A > B" with blanks is still a broken rhythm.
      ++i;
      return true;
    case '%':
      return false;
    case '\\':
      return Continuation(s, i, n);
    case '"':
      return SkipEnclosed(s, i, '"', n, "chord symbol or annotation");
    case '!':
    case '+':
      Decoration(s, i, n);
      return true;
    case '{':
      // Grace notes take no time of their own here.
      return SkipEnclosed(s, i, '}', n, "grace notes");
    case '(':
      if (i + 1 < s.size() && IsDigit(s[i + 1])) ReadTuplet(s, i, n);
      else ++i;  // a slur
      return true;
    case '.':
    case '~':
    case 'H':
    case 'L':
    case 'M':
    case 'O':
    case 'P':
    case 'S':
    case 'T':
    case 'u':
    case 'v':
      ++i;  // decorations: staccato, roll, fermata, accent, mordents, coda, segno, trill, bowing
      return true;
    case '|':
    case ':':
      ReadBar(s, i, n);
      return true;
    case '[':
      Bracket(line, i);
      return true;
    case 'z':
    case 'x':
    case 'Z':
    case 'X':
      ReadRest(s, i, n);
      return true;
    case '>':
    case '<':
      ReadBrokenRhythm(s, i, n);
      return true;
    case '-':
      ReadTie(i++, n);
      return true;
    case '&': {
      Warn(n, i, "voice overlay '&' is not supported: left out up to the next bar line");
      const size_t bar = s.find('|', i);
      // The index stops on the bar line, not past it, so that ReadBar still adds the bar and
      // clears its accidentals.
      i = bar == std::string_view::npos ? s.size() : bar;
      return true;
    }
    case ']':
      Warn(n, i, "']' without its '[': left out");
      ++i;
      return true;
    default:
      Unknown(c, i, n);
      return true;
  }
}

void MusicLineReader::Read(const SourceLine& line) {
  const std::string_view s = line.text;
  lineHasNote_ = false;
  size_t i = 0;
  while (i < s.size()) {
    // Asked again at each step, because an inline "[V:2]" can change the voice in the middle of a
    // line.
    if (fields_.VoiceSelected()) {
      const size_t start = i;
      // rounded_ belongs to the caller and is not cleared here. Comparing it before and after
      // finds the symbol that first set it, and that place is logged.
      const bool wasRounded = rounded_;
      const bool goOn = Symbol(line, i);
      if (rounded_ && !wasRounded) log_.RoundedAt(Place(line.number, start));
      if (!goOn) return;
      continue;
    }
    // Another voice: only a voice change matters.
    if (s[i] == '%') return;
    if (s[i] == '[' && i + 2 < s.size() && s[i + 1] == 'V' && s[i + 2] == ':') InlineField(line, i);
    else ++i;
  }
}

}  // namespace spieluhr::abc
