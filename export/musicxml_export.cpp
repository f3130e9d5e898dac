/*
 * Writes finished sheet music as one MusicXML string. Write first finds a division count that fits
 * the notes and rests, then emits each measure with its elements in order, handing keys, tempos,
 * texts and notes to helpers that append to the same string. The first measure also carries the
 * clef, key, time, tempo and opening texts. MusicXML fixes the order of child elements, so the
 * order of the appends matters in the helpers as well as in Write.
 */
#include "export/musicxml_export.h"

#include <cstdio>
#include <numeric>

#include "export/export_text.h"

namespace spieluhr {

namespace {

void AppendKey(std::string& out, const KeyAlterations& key) {
  static constexpr char kSteps[] = "CDEFGAB";
  int fifths = 0;
  if (TraditionalKey(key, fifths)) {
    out += "<key><fifths>" + std::to_string(fifths) + "</fifths></key>";
    return;
  }
  out += "<key>";
  // A key that is not a traditional one is spelt as pairs of step and alteration, one for each
  // marked step.
  for (int step : MarkedStepsInFifthsOrder(key)) {
    out += std::string("<key-step>") + kSteps[step] + "</key-step><key-alter>" + std::to_string(key.alter[step]) +
           "</key-alter>";
  }
  out += "</key>";
}

// Both views are pasted in as finished markup, so plain text has to pass through Words first,
// which escapes it.
void AppendDirection(std::string& out, std::string_view types, std::string_view sound = {}) {
  out += "      <direction placement=\"above\">";
  out += types;
  out += sound;
  out += "</direction>\n";
}

std::string Words(std::string_view text) {
  std::string out = "<direction-type><words>";
  AppendXmlEscaped(out, text);
  return out + "</words></direction-type>";
}

void AppendTempo(std::string& out, const TempoMark& mark) {
  std::string types = "<direction-type><metronome><beat-unit>quarter</beat-unit><per-minute>" +
                      std::to_string(mark.quarterPerMinute) + "</per-minute></metronome></direction-type>";
  if (!mark.exactText.empty()) types += Words("(" + mark.exactText + ")");
  char sound[64];
  // The metronome sign shows the whole-number tempo, with the exact text in brackets when there is
  // one; the sound element gives playback the exact value to two decimals.
  std::snprintf(sound, sizeof sound, "<sound tempo=\"%.2f\"/>", mark.exactPerMinute);
  AppendDirection(out, types, sound);
}

// Without a meter each bar is a line of the score; its length stands as a time signature nobody sees.
void AppendHiddenTime(std::string& out, Fraction length) {
  // The fraction is used as it stands: a bar of 5/4 gives 5 beats of beat type 4.
  out += "<time print-object=\"no\"><beats>" + std::to_string(length.num) + "</beats><beat-type>" +
         std::to_string(length.den) + "</beat-type></time>";
}

// Divisions of a quarter note that give every note and rest a whole number of them.
int64_t DivisionsPerQuarter(const SheetMusic& sheet) {
  // Starting from 4 keeps the result a multiple of 4, so the division at the end is exact. With
  // quarters and triplet eighths of 1/12, the whole note has 12 divisions and the quarter 3.
  int64_t wholeDivisions = 4;
  for (const SheetMeasure& m : sheet.measures)
    for (const SheetElement& e : m.elements)
      if (e.kind == SheetElement::Kind::Note || e.kind == SheetElement::Kind::Rest)
        wholeDivisions = std::lcm(wholeDivisions, e.length.den);
  return wholeDivisions / 4;
}

void AppendNote(std::string& out, const SheetElement& e, int64_t divisionsPerWhole) {
  static constexpr char kSteps[] = "CDEFGAB";
  static constexpr const char* kTypes[] = {"whole", "half", "quarter", "eighth", "16th", "32nd", "64th", "128th"};
  out += "      <note>";
  if (e.kind == SheetElement::Kind::Rest) {
    out += "<rest/>";
  } else {
    out += std::string("<pitch><step>") + kSteps[e.pitch.step] + "</step>";
    if (e.pitch.alter != 0) out += "<alter>" + std::to_string(e.pitch.alter) + "</alter>";
    out += "<octave>" + std::to_string(e.pitch.octave) + "</octave></pitch>";
  }
  // divisionsPerWhole is a multiple of each note's and rest's denominator, so the division loses
  // nothing: 3/8 in a whole of 8 divisions lasts 3.
  out += "<duration>" + std::to_string(e.length.num * (divisionsPerWhole / e.length.den)) + "</duration>";
  // The tie element is for playback, while tied below draws the curve. A note in the middle of a
  // chain ends one tie and starts the next, so it carries both.
  if (e.tieStop) out += "<tie type=\"stop\"/>";
  if (e.tieStart) out += "<tie type=\"start\"/>";
  out += "<voice>1</voice><type>";
  // valueLog2 has to lie from 0 to 7: 3 gives an eighth. It names the written value, while the
  // duration above comes from length.
  out += kTypes[e.valueLog2];
  out += "</type>";
  for (int d = 0; d < e.dots; ++d) out += "<dot/>";
  if (e.showAccidental)
    out += e.pitch.alter > 0   ? "<accidental>sharp</accidental>"
           : e.pitch.alter < 0 ? "<accidental>flat</accidental>"
                               : "<accidental>natural</accidental>";
  // Equal numbers mean no tuplet. A triplet has 3 actual notes in the time of 2 normal ones.
  if (e.tupletActual != e.tupletNormal) {
    out += "<time-modification><actual-notes>" + std::to_string(e.tupletActual) + "</actual-notes><normal-notes>" +
           std::to_string(e.tupletNormal) + "</normal-notes></time-modification>";
  }
  if (e.tieStop || e.tieStart || e.tupletStart || e.tupletStop) {
    out += "<notations>";
    if (e.tieStop) out += "<tied type=\"stop\"/>";
    if (e.tieStart) out += "<tied type=\"start\"/>";
    if (e.tupletStart) out += "<tuplet type=\"start\" bracket=\"yes\"/>";
    if (e.tupletStop) out += "<tuplet type=\"stop\"/>";
    out += "</notations>";
  }
  out += "</note>\n";
}

}  // namespace

std::string MusicXmlExporter::Write(const SheetMusic& sheet) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
      "<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 4.0 Partwise//EN\" "
      "\"http://www.musicxml.org/dtds/partwise.dtd\">\n"
      "<score-partwise version=\"4.0\">\n";
  if (!sheet.title.empty()) {
    out += "  <work><work-title>";
    AppendXmlEscaped(out, sheet.title);
    out += "</work-title></work>\n";
  }
  out +=
      "  <identification><encoding><software>spieluhr</software></encoding></identification>\n"
      "  <part-list><score-part id=\"P1\"><part-name>Melody</part-name></score-part></part-list>\n"
      "  <part id=\"P1\">\n";
  int64_t divisions = DivisionsPerQuarter(sheet);
  int64_t divisionsPerWhole = divisions * 4;
  for (std::size_t m = 0; m < sheet.measures.size(); ++m) {
    const SheetMeasure& measure = sheet.measures[m];
    out += "    <measure number=\"" + std::to_string(m + 1) + "\">\n";
    // Divisions have to stand before the first duration, as durations are counted in them.
    if (m == 0) {
      out += "      <attributes><divisions>" + std::to_string(divisions) + "</divisions>";
      AppendKey(out, sheet.key);
      if (sheet.meter.beats > 0) {
        out += "<time><beats>" + std::to_string(sheet.meter.beats) + "</beats><beat-type>" +
               std::to_string(sheet.meter.beatType) + "</beat-type></time>";
      } else {
        AppendHiddenTime(out, HasSound(measure) ? measure.length : SilentBarLength(sheet));
      }
      static constexpr const char* kClefs[] =
          {"<clef><sign>G</sign><line>2</line></clef>", "<clef><sign>F</sign><line>4</line></clef>",
           "<clef><sign>G</sign><line>2</line><clef-octave-change>-1</clef-octave-change></clef>"};
      out += kClefs[static_cast<int>(sheet.clef)];
      out += "</attributes>\n";
      if (sheet.tempo.quarterPerMinute > 0) AppendTempo(out, sheet.tempo);
      for (const std::string& t : sheet.openingTexts) AppendDirection(out, Words(t));
    }
    // Without a meter, a new hidden time signature goes out when a bar's length differs from that
    // of the bar before; a bar of length 0 has none to state.
    if (m > 0 && sheet.meter.beats == 0 && !(measure.length == sheet.measures[m - 1].length) &&
        measure.length.num > 0) {
      out += "      <attributes>";
      AppendHiddenTime(out, measure.length);
      out += "</attributes>\n";
    }
    for (const SheetElement& e : measure.elements) {
      switch (e.kind) {
        case SheetElement::Kind::Key:
          out += "      <attributes>";
          AppendKey(out, e.key);
          out += "</attributes>\n";
          break;
        case SheetElement::Kind::Tempo:
          AppendTempo(out, e.tempo);
          break;
        case SheetElement::Kind::Text:
          AppendDirection(out, Words(e.text));
          break;
        case SheetElement::Kind::Note:
        case SheetElement::Kind::Rest:
          AppendNote(out, e, divisionsPerWhole);
          break;
      }
    }
    if (!HasSound(measure)) {
      Fraction bar = SilentBarLength(sheet);
      out += "      <note><rest measure=\"yes\"/><duration>" + std::to_string(bar.num * (divisionsPerWhole / bar.den)) +
             "</duration><voice>1</voice></note>\n";
    }
    // The final bar line belongs inside the last measure, so it is written before that measure
    // closes.
    if (m + 1 == sheet.measures.size())
      out += "      <barline location=\"right\"><bar-style>light-heavy</bar-style></barline>\n";
    out += "    </measure>\n";
  }
  out += "  </part>\n</score-partwise>\n";
  return out;
}

}  // namespace spieluhr
