/*
 * Turns finished sheet music into one LilyPond source string. Write puts down the header, the
 * opening texts and the staff settings, then walks the measures in order, while small helpers
 * spell pitches, lengths, keys and tempos. A text element prints nothing by itself: it waits in a
 * list for the next note or rest, even across a bar line. Texts still waiting at the end go over
 * the closing bar line.
 */
#include "export/lilypond_export.h"

namespace spieluhr {

namespace {

// Quotes and backslashes get a backslash, since either would otherwise end the string or start an
// escape.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Dutch note names, LilyPond's own; the octave of middle C is written c'.
std::string PitchName(const SheetPitch& p) {
  static constexpr char kSteps[] = "cdefgab";
  std::string name(1, kSteps[p.step]);
  if (p.alter > 0) name += "is";
  // Steps 2 and 5 are e and a, whose flats are written es and as.
  if (p.alter < 0) name += (p.step == 2 || p.step == 5) ? "s" : "es";
  // Octave 3 carries no mark: octave 4 gets one apostrophe, octave 2 one comma.
  for (int o = 3; o < p.octave; ++o) name.push_back('\'');
  for (int o = p.octave; o < 3; ++o) name.push_back(',');
  return name;
}

// valueLog2 counts the halvings of a whole note: 3 with one dot gives "8.".
std::string Duration(const SheetElement& e) {
  std::string d = std::to_string(1 << e.valueLog2);
  d.append(static_cast<std::size_t>(e.dots), '.');
  return d;
}

std::string KeyCommand(const KeyAlterations& key) {
  static constexpr const char* kMajorTonics[] = {"ces", "ges", "des", "as", "es", "bes", "f",  "c",
                                                 "g",   "d",   "a",   "e",  "b",  "fis", "cis"};
  int fifths = 0;
  // fifths must lie from -7 to 7 to stay inside the table of tonics: -3 picks entry 4, es.
  if (TraditionalKey(key, fifths)) return std::string("\\key ") + kMajorTonics[fifths + 7] + " \\major";
  // Any other set of marks is a scale of its own on c.
  std::string scale = "\\key c #`(";
  for (int step = 0; step < 7; ++step) {
    // The backquote makes the list a quasi-quotation, so the comma before SHARP and FLAT is what
    // has Scheme evaluate them.
    const char* alter = key.alter[step] > 0 ? ",SHARP" : key.alter[step] < 0 ? ",FLAT" : "0";
    scale += "(" + std::to_string(step) + " . " + alter + ")" + (step < 6 ? " " : "");
  }
  return scale + ")";
}

std::string TempoCommand(const TempoMark& mark) {
  std::string perMinute = std::to_string(mark.quarterPerMinute);
  if (mark.exactText.empty()) return "\\tempo 4 = " + perMinute;
  return "\\tempo \\markup { \\concat { \\smaller \\general-align #Y #DOWN \\note {4} #1 " +
         Quoted(" = " + perMinute + " (" + mark.exactText + ")") + " } }";
}

std::string MomentOf(Fraction f) {
  return "#(ly:make-moment " + std::to_string(f.num) + "/" + std::to_string(f.den) + ")";
}

}  // namespace

std::string LilyPondExporter::Write(const SheetMusic& sheet) {
  std::string out = "\\version \"2.24.0\"\n\\header {\n";
  if (!sheet.title.empty()) out += "  title = " + Quoted(sheet.title) + "\n";
  out += "  tagline = ##f\n}\n";
  // The texts before the first note stand as lines above the staff, not over its first note.
  for (const std::string& t : sheet.openingTexts) out += "\\markup " + Quoted(t) + "\n";
  out += "\n\\score {\n  \\new Staff {\n";
  static constexpr const char* kClefs[] = {"treble", "bass", "treble_8"};
  out += std::string("    \\clef \"") + kClefs[static_cast<int>(sheet.clef)] + "\"\n";
  if (sheet.key != KeyAlterations{}) out += "    " + KeyCommand(sheet.key) + "\n";
  bool metered = sheet.meter.beats > 0;
  if (metered) {
    out += "    \\time " + std::to_string(sheet.meter.beats) + "/" + std::to_string(sheet.meter.beatType) + "\n";
  } else {
    out += "    \\omit Staff.TimeSignature\n";
  }
  if (sheet.tempo.quarterPerMinute > 0) out += "    " + TempoCommand(sheet.tempo) + "\n";

  // LilyPond starts with bars of one whole note, so an unmetered first bar of that length needs no
  // command; after that only a change is written.
  Fraction measureLength{1, 1};
  std::vector<std::string> texts;  // waiting for the next note or rest to stand above
  for (std::size_t m = 0; m < sheet.measures.size(); ++m) {
    const SheetMeasure& measure = sheet.measures[m];
    out += "    ";
    if (!metered && measure.length.num > 0 && !(measure.length == measureLength)) {
      measureLength = measure.length;
      out += "\\set Timing.measureLength = " + MomentOf(measureLength) + "\n    ";
    }
    Fraction position, sinceBreak;
    for (const SheetElement& e : measure.elements) {
      switch (e.kind) {
        case SheetElement::Kind::Key:
          out += KeyCommand(e.key) + " ";
          break;
        case SheetElement::Kind::Tempo:
          out += TempoCommand(e.tempo) + " ";
          break;
        case SheetElement::Kind::Text:
          texts.push_back(e.text);
          break;
        case SheetElement::Kind::Note:
        case SheetElement::Kind::Rest: {
          if (e.tupletStart)
            out += "\\tuplet " + std::to_string(e.tupletActual) + "/" + std::to_string(e.tupletNormal) + " { ";
          out += e.kind == SheetElement::Kind::Rest ? "r" : PitchName(e.pitch);
          out += Duration(e);
          if (e.tieStart) out += "~";
          // Stacked texts grow away from the staff: the last one shown goes next to it.
          for (auto t = texts.rbegin(); t != texts.rend(); ++t) out += "^" + Quoted(*t);
          // Cleared so that a text stands over one note or rest only.
          texts.clear();
          out += e.tupletStop ? " } " : " ";
          position = position + e.length;
          sinceBreak = sinceBreak + e.length;
          // A bar longer than a whole note may break across lines after each whole note's worth.
          if (Fraction{1, 1} <= sinceBreak && position < measure.length && e.tupletActual == e.tupletNormal) {
            out += "\\bar \"\" ";
            sinceBreak = Fraction{};
          }
          break;
        }
      }
    }
    if (!HasSound(measure)) {
      // A full-bar rest is a whole rest scaled to the bar: a length of 3/4 gives R1*3/4.
      Fraction bar = SilentBarLength(sheet);
      out += "R1*" + std::to_string(bar.num) + "/" + std::to_string(bar.den) + " ";
    }
    // The bar check lets LilyPond report a bar whose notes do not add up; the last bar gets the
    // closing bar line instead.
    if (m + 1 < sheet.measures.size()) out += "|";
    out += "\n";
  }
  // Texts after the last note stand over the closing bar line.
  if (!texts.empty()) {
    out += "    \\textEndMark \\markup \\column {";
    for (const std::string& t : texts) out += " " + Quoted(t);
    out += " }\n";
  }
  out += "    \\bar \"|.\"\n  }\n  \\layout { }\n}\n";
  return out;
}

}  // namespace spieluhr
