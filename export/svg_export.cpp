/*
 * Events are stored as they arrive, notes as bars and everything with a label as marks, while
 * Reach keeps the latest moment seen in endMs_. Nothing is drawn until Finish, because the key
 * range, the number of rows and the mark lanes depend on the whole tune. Finish then measures
 * first and writes second, walking bars_ and marks_ once from front to back, so events must come
 * in order of time. Layout sums are in whole pixels, and the element helpers take tenths of a
 * pixel, which explains the many factors of 10.
 */
#include "export/svg_export.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "export/export_text.h"
#include "export/note_names.h"
#include "music/tempo.h"

namespace spieluhr {

namespace {

// 15000 ms at 80 px per second makes 1200 px, so the page is 24 + 40 + 1200 = 1264 px wide.
constexpr int kRollWidth = static_cast<int>(kSvgRowMs * kSvgPxPerSecond / 1000);
constexpr int kPageWidth = 2 * kSvgMargin + kSvgKeyboardWidth + kRollWidth;
constexpr int kHeadingHeight = 34;
constexpr int kMarkLaneHeight = 13;
constexpr int kRulerHeight = 22;
constexpr int kRowGap = 16;
// An octave with both its end notes; Finish widens a narrower range to this.
constexpr int kMinimumKeys = 13;
// Estimated advance of one character, in tenths of a pixel: note names at 8 px, marks at 10 px.
constexpr int kNameCharTenths = 50;
// Both the lane search and the cutting of long labels in Finish count with this width, so it has
// to follow the font size of .ml.
constexpr int kMarkCharTenths = 60;

// The digits in .m0 to .m3 and .l0 to .l3 are the numeric values of MarkKind, so reordering that
// enum changes which colour a mark gets.
constexpr std::string_view kStyle =
    "text{font-family:'DejaVu Sans',Verdana,Arial,sans-serif}"
    ".h{font-size:14px;font-weight:bold;fill:#222}.hs{font-size:11px;fill:#666}"
    ".lb{fill:#eef1f6}.o{stroke:#c3cad6;stroke-width:1}.g{stroke:#e6e9ef;stroke-width:1}"
    ".f{fill:none;stroke:#9aa3b1;stroke-width:1}"
    ".kw{fill:#fff;stroke:#9aa3b1;stroke-width:.5}.kb{fill:#39414d;stroke:#39414d;stroke-width:.5}"
    ".kl{font-size:7px;fill:#333}.kd{font-size:7px;fill:#fff}"
    ".b rect{fill:#3a7bd5;stroke:#1d4f96;stroke-width:.6}.b text{font-size:8px;fill:#fff}"
    ".r{stroke:#555;stroke-width:1}.rl{font-size:9px;fill:#555}"
    ".m0{fill:#37474f}.m1{fill:#c05621}.m2{fill:#2f855a}.m3{fill:#6b46c1}"
    ".l0{stroke:#37474f;stroke-dasharray:2,2}.l1{stroke:#c05621}.l2{stroke:#2f855a}.l3{stroke:#6b46c1}"
    ".ml{font-size:10px}.l0,.l1,.l2,.l3{stroke-width:1;stroke-opacity:.55}"
    ".e{stroke:#222;stroke-width:2}";

// The remainder keeps the sign of the key, so 12 is added before the second one: key -2 gives -2,
// then 10, a black key.
bool IsBlackKey(int key) {
  int pitchClass = ((key % 12) + 12) % 12;
  return pitchClass == 1 || pitchClass == 3 || pitchClass == 6 || pitchClass == 8 || pitchClass == 10;
}

// Tenths of a pixel from the start of a row.
int64_t TenthsOf(uint64_t msInRow) { return static_cast<int64_t>((msInRow * kSvgPxPerSecond * 10 + 500) / 1000); }

// The longest int64_t takes 20 characters with its sign, so the buffer is large enough and the
// error code needs no test.
void AppendInt(std::string& out, int64_t value) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

// A length in tenths of a pixel, written with at most one decimal.
void AppendTenths(std::string& out, int64_t tenths) {
  // The sign is written apart because division cuts toward zero: -5 / 10 is 0, and the minus of
  // -0.5 would be lost.
  if (tenths < 0) {
    out.push_back('-');
    tenths = -tenths;
  }
  AppendInt(out, tenths / 10);
  // 125 comes out as 12.5, but 120 as plain 12.
  if (tenths % 10 != 0) {
    out.push_back('.');
    out.push_back(static_cast<char>('0' + tenths % 10));
  }
}

// Characters of UTF-8 text: every byte that does not continue a sequence.
int64_t CharacterCount(std::string_view text) {
  // The quarter-note sign in a tempo label is three bytes long and counts once.
  return std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; });
}

// The first `count` characters of UTF-8 text.
std::string_view FirstCharacters(std::string_view text, int64_t count) {
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    // The count goes down at the first byte of a character, and the loop stops at the first byte
    // of the one after the last wanted. The cut therefore never falls inside a sequence, and a
    // count of 0 gives an empty view.
    if ((static_cast<uint8_t>(text[i]) & 0xC0) != 0x80 && count-- == 0) break;
  }
  return text.substr(0, i);
}

// Elements of the picture; every length in tenths of a pixel.
void Attribute(std::string& out, const char* name, int64_t tenths) {
  out += ' ';
  out += name;
  out += "=\"";
  AppendTenths(out, tenths);
  out += '"';
}

void Class(std::string& out, const char* name) {
  // Bars and their names pass no class: they take their style from the enclosing group of class b.
  if (name == nullptr) return;
  out += " class=\"";
  out += name;
  out += '"';
}

void Rect(std::string& out, const char* cls, int64_t x, int64_t y, int64_t width, int64_t height,
          std::string_view more = {}) {
  out += "<rect";
  Class(out, cls);
  Attribute(out, "x", x);
  Attribute(out, "y", y);
  Attribute(out, "width", width);
  Attribute(out, "height", height);
  // Written as it stands, so it must already be valid attribute text with a leading space.
  out += more;
  out += "/>\n";
}

void Line(std::string& out, const char* cls, int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
  out += "<line";
  Class(out, cls);
  Attribute(out, "x1", x1);
  Attribute(out, "y1", y1);
  Attribute(out, "x2", x2);
  Attribute(out, "y2", y2);
  out += "/>\n";
}

void Text(std::string& out, const char* cls, int64_t x, int64_t y, std::string_view text,
          const char* anchor = nullptr) {
  out += "<text";
  Class(out, cls);
  Attribute(out, "x", x);
  Attribute(out, "y", y);
  if (anchor != nullptr) {
    out += " text-anchor=\"";
    out += anchor;
    out += '"';
  }
  out += '>';
  AppendXmlEscaped(out, text);
  out += "</text>\n";
}

std::string Formatted(const char* format, double value) {
  char text[48];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The tenths are cut, not rounded: 83456 ms gives 1:23.4.
std::string LengthText(uint64_t ms) {
  char text[48];
  std::snprintf(text, sizeof text, "%llu:%02llu.%01llu", static_cast<unsigned long long>(ms / 60000),
                static_cast<unsigned long long>(ms / 1000 % 60), static_cast<unsigned long long>(ms / 100 % 10));
  return text;
}

// Zero and negative tempos are told in ms first, so only positive ones reach the metronome
// functions. A rate that is not whole gets one decimal and the sign for "about".
std::string TempoLabel(int16_t tempo) {
  if (tempo <= 0) return "tempo " + std::to_string(tempo) + " ms";
  if (IsWholeQuartersPerMinute(tempo)) return "\u2669 = " + std::to_string(RoundedQuartersPerMinute(tempo));
  return Formatted("\u2669 \u2248 %.1f", QuartersPerMinute(tempo));
}

std::string BaseName(const std::string& path) {
  if (path.empty() || path == "-") return "standard input";
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

SvgExporter::SvgExporter(const ExportOptions& options) : title_(TextAsUtf8(BaseName(options.scoreName))) {}

void SvgExporter::Note(const NoteEvent& note) {
  // The end moves before silent notes are dropped, so a silent note at the close still lengthens
  // the picture.
  Reach(note.atMs + note.durationMs);
  // Silence is a gap, whatever the score wrote: a pitch that came out as 0, or a note of no length.
  if (note.frequency == 0 || note.durationMs == 0) return;
  bars_.push_back(Bar{note.atMs, note.durationMs, SpelledKey(note),
                      SpelledName(note.letter, note.sounding) + OctaveMarks(OctaveOf(note))});
}

// A rest draws nothing; it matters only when it carries the end of the tune further.
void SvgExporter::Rest(const NoteEvent& rest) { Reach(rest.atMs + rest.durationMs); }

// Another pass: its start values are marked again, and the key signature is cleared.
void SvgExporter::PassBegan(const PassEvent& pass) {
  keySignature_ = {};
  AddMark(pass.atMs, MarkKind::Text, "pass " + std::to_string(pass.pass));
  // Going through the ordinary handler gives the start tempo the same kind of mark as a written
  // change.
  TempoChanged({pass.atMs, ScorePosition{}, kStartTempo, false});
}

void SvgExporter::TempoChanged(const TempoEvent& tempo) {
  AddMark(tempo.atMs, MarkKind::Tempo, TempoLabel(tempo.tempo));
}

void SvgExporter::ReferencePitchChanged(const ReferencePitchEvent& pitch) {
  AddMark(pitch.atMs, MarkKind::Pitch, Formatted("a = %g Hz", pitch.referencePitch));
}

void SvgExporter::KeySignatureMarked(const KeySignatureEvent& mark) {
  int index = KeyLetterIndex(mark.letter);
  // A letter without a place in the signature changes nothing and gets no mark.
  if (index < 0) return;
  // The array outlives the call, so each label spells the whole signature so far and not just the
  // letter that changed.
  keySignature_[static_cast<std::size_t>(index)] = mark.mark;
  std::string label = "key:";
  for (Accidental accidental : {Accidental::Sharp, Accidental::Flat}) {
    for (int i : accidental == Accidental::Sharp ? kSharpOrder : kFlatOrder) {
      // One index serves both the signature and the letter table. A letter set back to natural
      // matches neither round, and with none left the label is a bare "key:".
      if (keySignature_[static_cast<std::size_t>(i)] != accidental) continue;
      label += ' ';
      label += SpelledName(kKeyLetterOrder[i], accidental);
    }
  }
  // Marks made at one moment show as the one signature they make together.
  if (!marks_.empty() && marks_.back().kind == MarkKind::Key && marks_.back().atMs == mark.atMs) {
    // Only the last mark is looked at, so a text or tempo mark between two key marks of one moment
    // keeps them apart.
    marks_.back().label = std::move(label);
    return;
  }
  AddMark(mark.atMs, MarkKind::Key, std::move(label));
}

void SvgExporter::TextLine(const TextLineEvent& text) { AddMark(text.atMs, MarkKind::Text, TextAsUtf8(text.text)); }

void SvgExporter::Ended(const EndEvent& end) { Reach(end.atMs); }

void SvgExporter::AddMark(uint64_t atMs, MarkKind kind, std::string label) {
  marks_.push_back(Mark{atMs, kind, std::move(label)});
}

std::string SvgExporter::Finish(std::vector<std::string>&) {
  // Without bars the range starts as 60 to 71 and grows to 60 to 72 below. With bars there is one
  // spare key on either side.
  int lowKey = 60;
  int highKey = 71;
  if (!bars_.empty()) {
    auto [low, high] =
        std::minmax_element(bars_.begin(), bars_.end(), [](const Bar& a, const Bar& b) { return a.key < b.key; });
    lowKey = low->key - 1;
    highKey = high->key + 1;
  }
  // The range grows by turns above and below, which keeps the notes near the middle: a tune on key
  // 69 alone starts as 68 to 70 and ends as 63 to 75.
  while (highKey - lowKey + 1 < kMinimumKeys) {
    ++highKey;
    if (highKey - lowKey + 1 < kMinimumKeys) --lowKey;
  }
  const int keys = highKey - lowKey + 1;
  const int rollHeight = keys * kSvgLaneHeight;
  // Rounded up, so 15000 ms fill one row and 15001 ms need two; an empty tune still gets one.
  const uint64_t rows = std::max<uint64_t>(1, (endMs_ + kSvgRowMs - 1) / kSvgRowMs);
  // A moment exactly at the end of a full last row would fall into a row that does not exist. It
  // is held in the last row and lands on its right edge.
  auto rowOf = [&](uint64_t ms) { return std::min<uint64_t>(ms / kSvgRowMs, rows - 1); };
  // SVG counts y downward, so the highest key has lane top 0.
  auto laneTop = [&](int key) { return (highKey - key) * kSvgLaneHeight; };

  // Each row's marks go into lanes above it, a label in the first lane where it does not run into another.
  std::vector<int> laneOfMark(marks_.size());
  std::vector<int> lanesInRow(rows, 0);
  {
    std::vector<int64_t> laneEnds;
    uint64_t row = 0;
    for (std::size_t i = 0; i < marks_.size(); ++i) {
      uint64_t markRow = rowOf(marks_[i].atMs);
      // Lanes start afresh in each row, since a label never runs on into the next.
      if (markRow != row || i == 0) laneEnds.clear();
      row = markRow;
      int64_t x = TenthsOf(marks_[i].atMs - row * kSvgRowMs);
      // The extra 6 px cover the label's offset from its line and a gap. "pass 2" takes 6 * 60 +
      // 60 = 420 tenths, so a mark less than 525 ms later moves down to the next lane.
      int64_t width = CharacterCount(marks_[i].label) * kMarkCharTenths + 60;
      std::size_t lane = 0;
      while (lane < laneEnds.size() && laneEnds[lane] > x) ++lane;
      if (lane == laneEnds.size()) laneEnds.push_back(0);
      laneEnds[lane] = x + width;
      laneOfMark[i] = static_cast<int>(lane);
      lanesInRow[row] = std::max(lanesInRow[row], static_cast<int>(lane) + 1);
    }
  }
  // One entry more than there are rows: the last holds where a further row would start, and gives
  // the page height.
  std::vector<int> rowTop(rows + 1);
  rowTop[0] = kHeadingHeight;
  for (uint64_t r = 0; r < rows; ++r) {
    rowTop[r + 1] = rowTop[r] + lanesInRow[r] * kMarkLaneHeight + rollHeight + kRulerHeight + kRowGap;
  }
  // The gap after the last row gives way to the margin. With 13 keys, one row and one mark lane
  // this is 34 + 13 + 130 + 22 + 12 = 211 px.
  const int pageHeight = rowTop[rows] - kRowGap + kSvgMargin;

  std::string out;
  out.reserve(4096 + bars_.size() * 96 + marks_.size() * 160);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.1\"";
  Attribute(out, "width", kPageWidth * 10);
  Attribute(out, "height", pageHeight * 10);
  // The viewBox repeats the size in whole pixels, so one unit in the drawing is one pixel.
  out += " viewBox=\"0 0 ";
  AppendInt(out, kPageWidth);
  out += ' ';
  AppendInt(out, pageHeight);
  out += "\">\n<title>";
  AppendXmlEscaped(out, title_);
  out += "</title>\n<defs>\n<style type=\"text/css\"><![CDATA[";
  out += kStyle;
  out += "]]></style>\n";

  // One row's keyboard, lanes, grid and ruler ticks, drawn once and used by every row.
  const int64_t rollLeft = kSvgKeyboardWidth * 10;
  // The group has its origin at the top left of the keyboard; each row shifts it down by the
  // height of its mark lanes. Later elements cover earlier ones, so the shaded lanes come before
  // the grid.
  out += "<g id=\"k\">\n";
  for (int key = highKey; key >= lowKey; --key) {
    if (IsBlackKey(key)) Rect(out, "lb", rollLeft, laneTop(key) * 10, kRollWidth * 10, kSvgLaneHeight * 10);
  }
  for (int second = 1; second * 1000 < static_cast<int>(kSvgRowMs); ++second) {
    int64_t x = rollLeft + second * kSvgPxPerSecond * 10;
    Line(out, "g", x, 0, x, rollHeight * 10);
  }
  // The line lies under each C, between octaves. The lowest key is left out because its lower edge
  // is already the frame.
  for (int key = highKey; key > lowKey; --key) {
    if (((key % 12) + 12) % 12 != 0) continue;
    int64_t y = (laneTop(key) + kSvgLaneHeight) * 10;
    Line(out, "o", 0, y, rollLeft + kRollWidth * 10, y);
  }
  for (int key = highKey; key >= lowKey; --key) {
    bool black = IsBlackKey(key);
    Rect(out, black ? "kb" : "kw", 0, laneTop(key) * 10, rollLeft, kSvgLaneHeight * 10);
    Text(out, black ? "kd" : "kl", 40, (laneTop(key) + kSvgLaneHeight - 2) * 10, KeyName(key));
  }
  Rect(out, "f", rollLeft, 0, kRollWidth * 10, rollHeight * 10);
  out += "<path class=\"r\" d=\"M";
  AppendInt(out, kSvgKeyboardWidth);
  out += ' ';
  AppendInt(out, rollHeight);
  out += 'h';
  AppendInt(out, kRollWidth);
  // One tick per half second, long on whole seconds: with half = 3 it stands at 40 + 120 = 160 px
  // and is short. Both ends of the row get one.
  for (int half = 0; half * 500 <= static_cast<int>(kSvgRowMs); ++half) {
    out += 'M';
    AppendInt(out, kSvgKeyboardWidth + half * kSvgPxPerSecond / 2);
    out += ' ';
    AppendInt(out, rollHeight);
    out += half % 2 == 0 ? "v6" : "v3";
  }
  out += "\"/>\n</g>\n</defs>\n";

  // The white ground must come before the headings and rows, or it would cover them.
  out += "<rect";
  Attribute(out, "width", kPageWidth * 10);
  Attribute(out, "height", pageHeight * 10);
  out += " fill=\"#fff\"/>\n";
  Text(out, "h", kSvgMargin * 10, 220, title_);
  Text(out, "hs", (kPageWidth - kSvgMargin) * 10, 220, LengthText(endMs_), "end");

  // Both indexes run on from row to row and are never set back, so each mark is drawn once and
  // each bar starts once.
  std::size_t nextBar = 0;
  std::size_t nextMark = 0;
  // Bars that run on past the end of a row, carried into the next one.
  std::vector<std::size_t> carried;
  for (uint64_t r = 0; r < rows; ++r) {
    const uint64_t rowStart = r * kSvgRowMs;
    const uint64_t rowEnd = rowStart + kSvgRowMs;
    const int64_t marksHeight = lanesInRow[r] * kMarkLaneHeight * 10;
    const int64_t rollBottom = marksHeight + rollHeight * 10;
    out += "<g transform=\"translate(";
    AppendInt(out, kSvgMargin);
    out += ',';
    AppendInt(out, rowTop[r]);
    out += ")\">\n<use xlink:href=\"#k\"";
    Attribute(out, "y", marksHeight);
    out += "/>\n";

    for (; nextMark < marks_.size() && rowOf(marks_[nextMark].atMs) == r; ++nextMark) {
      const Mark& mark = marks_[nextMark];
      // The digit completes the class names of the line and the label.
      const char kind[2] = {static_cast<char>('0' + static_cast<int>(mark.kind)), 0};
      int64_t x = rollLeft + TenthsOf(mark.atMs - rowStart);
      int64_t laneY = laneOfMark[nextMark] * kMarkLaneHeight * 10;
      Line(out, (std::string("l") + kind).c_str(), x, laneY + 20, x, rollBottom);
      // A label that would run off the page is cut short.
      int64_t room = (rollLeft + kRollWidth * 10 - x - 25) / kMarkCharTenths;
      // At 14 s into a row, x is 11600 and room is (12400 - 11600 - 25) / 60 = 12 characters; a
      // longer label keeps 11 and the ellipsis. At the right edge room is 0 and the ellipsis
      // stands alone.
      std::string label = CharacterCount(mark.label) > room
                              ? std::string(FirstCharacters(mark.label, std::max<int64_t>(room - 1, 0))) + "\u2026"
                              : mark.label;
      Text(out, (std::string("ml m") + kind).c_str(), x + 25, laneY + (kMarkLaneHeight - 3) * 10, label);
    }

    out += "<g class=\"b\" transform=\"translate(";
    AppendInt(out, kSvgKeyboardWidth);
    out += ',';
    AppendTenths(out, marksHeight);
    out += ")\">\n";
    // Gathered apart from carried, which is still being read while the pieces are drawn.
    std::vector<std::size_t> stillRunning;
    // Draws the part of a bar that lies in this row. A note at 14500 ms lasting 1000 ms gets 40 px
    // at the end of the first row and 39 px at the start of the second, where its last pixel is
    // left free.
    auto drawPiece = [&](std::size_t index) {
      const Bar& bar = bars_[index];
      uint64_t barEnd = bar.atMs + bar.lengthMs;
      uint64_t from = std::max(bar.atMs, rowStart);
      uint64_t to = std::min(barEnd, rowEnd);
      // A bar that ends exactly with the row is not carried, or it would leave an empty piece in
      // the next.
      if (barEnd > rowEnd) stillRunning.push_back(index);
      int64_t x = TenthsOf(from - rowStart);
      // A bar ends a pixel short of its time so that repeated notes stand apart.
      int64_t width = std::max<int64_t>(TenthsOf(to - rowStart) - x - (to == barEnd ? 10 : 0), 10);
      Rect(out, nullptr, x, laneTop(bar.key) * 10 + 5, width, 90, " rx=\"1.5\"");
      // The name stands in the piece where the note begins, when it fits.
      if (from == bar.atMs && CharacterCount(bar.name) * kNameCharTenths + 30 <= width) {
        Text(out, nullptr, x + 20, (laneTop(bar.key) + kSvgLaneHeight - 2) * 10, bar.name);
      }
    };
    // Carried bars began earlier and are drawn first, which keeps the painting order by start
    // time.
    for (std::size_t index : carried) drawPiece(index);
    for (; nextBar < bars_.size() && bars_[nextBar].atMs < rowEnd; ++nextBar) drawPiece(nextBar);
    carried = std::move(stillRunning);
    out += "</g>\n";

    // A tune of no length gets no closing line.
    if (endMs_ > 0 && rowOf(endMs_) == r) {
      int64_t x = rollLeft + TenthsOf(endMs_ - rowStart);
      Line(out, "e", x, marksHeight, x, rollBottom);
    }
    for (int second = 0; second * 1000 < static_cast<int>(kSvgRowMs); ++second) {
      // The seconds count on through the page, so the second row starts at 15; the first label of
      // a row also carries the unit.
      std::string label = std::to_string(rowStart / 1000 + static_cast<uint64_t>(second));
      Text(out, "rl", rollLeft + second * kSvgPxPerSecond * 10, rollBottom + 170, second == 0 ? label + " s" : label,
           second == 0 ? nullptr : "middle");
    }
    out += "</g>\n";
  }
  out += "</svg>\n";
  return out;
}

}  // namespace spieluhr
