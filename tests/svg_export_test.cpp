#include "export/svg_export.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/export_feed.h"
#include "tests/external_tool.h"
#include "tests/run_program.h"

namespace spieluhr {
namespace {

using testing::EventFeed;

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  bool IsBar(int x, int y) const {
    const uint8_t* p =
        &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3];
    // The fill of a note bar, #3a7bd5.
    return std::abs(p[0] - 0x3a) < 16 && std::abs(p[1] - 0x7b) < 16 && std::abs(p[2] - 0xd5) < 16;
  }
  /// The rows of column x where a bar is drawn.
  std::vector<int> BarRowsAt(int x) const {
    std::vector<int> rows;
    for (int y = 0; y < height; ++y) {
      if (IsBar(x, y)) rows.push_back(y);
    }
    return rows;
  }
};

// The SVG as librsvg draws it; an empty picture when rsvg-convert fails.
Picture Render(const std::string& svg, std::string& messages) {
  std::string dir = testing::MakeTempDir();
  testing::WriteFile(dir + "/roll.svg", svg);
  testing::ToolRun run = testing::RunTool("rsvg-convert -o " + dir + "/roll.png " + dir + "/roll.svg");
  messages = run.output;
  Picture picture;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (run.exitCode != 0 || !png_image_begin_read_from_file(&image, (dir + "/roll.png").c_str())) return picture;
  image.format = PNG_FORMAT_RGB;
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) return Picture{};
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  std::system(("rm -rf " + dir).c_str());
  return picture;
}

// Column of the page where tune time `ms` of the first row is drawn.
int ColumnOf(uint64_t ms) {
  return kSvgMargin + kSvgKeyboardWidth + static_cast<int>(ms % kSvgRowMs * kSvgPxPerSecond / 1000);
}

std::string Export(SvgExporter& exporter) {
  std::vector<std::string> warnings;
  std::string svg = exporter.Finish(warnings);
  EXPECT_TRUE(warnings.empty());
  return svg;
}

TEST(SvgExport, NotesAreBarsAtTheirTimeAndPitchRestsAndTheTimeAfterTheEndStayEmpty) {
  SvgExporter exporter(ExportOptions{"tune.txt", "tune.svg", "", ""});
  EventFeed feed(exporter);
  feed.Text("Hallo").Note('c', 0, 4).Rest(4).Note('g', 0, 4).Note('c', 1, 2).End();
  std::string messages;
  Picture picture = Render(Export(exporter), messages);
  ASSERT_GT(picture.width, 0) << messages;
  EXPECT_EQ(picture.width, 2 * kSvgMargin + kSvgKeyboardWidth + static_cast<int>(kSvgRowMs * kSvgPxPerSecond / 1000));

  std::vector<int> c = picture.BarRowsAt(ColumnOf(400));
  std::vector<int> rest = picture.BarRowsAt(ColumnOf(750));
  std::vector<int> g = picture.BarRowsAt(ColumnOf(1400));
  std::vector<int> cUp = picture.BarRowsAt(ColumnOf(2400));
  ASSERT_FALSE(c.empty());
  ASSERT_FALSE(g.empty());
  ASSERT_FALSE(cUp.empty());
  EXPECT_TRUE(rest.empty());
  // Each bar fills its lane but the edge, and seven semitones up is seven lanes up.
  EXPECT_GE(c.back() - c.front(), kSvgLaneHeight - 4);
  EXPECT_LT(c.back() - c.front(), kSvgLaneHeight);
  EXPECT_NEAR(c.front() - g.front(), 7 * kSvgLaneHeight, 1);
  EXPECT_NEAR(c.front() - cUp.front(), 12 * kSvgLaneHeight, 1);
  for (uint64_t ms : {2600, 5000, 14900}) EXPECT_TRUE(picture.BarRowsAt(ColumnOf(ms)).empty()) << ms;
  // Nothing left of the roll is a bar: the keyboard strip is keys only.
  EXPECT_TRUE(picture.BarRowsAt(kSvgMargin + kSvgKeyboardWidth / 2).empty());
}

TEST(SvgExport, ALongTuneWrapsIntoRowsDownThePage) {
  SvgExporter exporter(ExportOptions{"tune.txt", "tune.svg", "", ""});
  EventFeed feed(exporter);
  feed.Note('a', 0, 4);
  for (int i = 0; i < 8; ++i) feed.Rest(1);
  feed.Note('a', 0, 4).End();  // 16.5 s to 17 s: the second row
  std::string messages;
  Picture picture = Render(Export(exporter), messages);
  ASSERT_GT(picture.width, 0) << messages;
  std::vector<int> first = picture.BarRowsAt(ColumnOf(400));
  std::vector<int> second = picture.BarRowsAt(ColumnOf(16900));
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  // The same key one row further down, and nothing at that time of the first row.
  EXPECT_GT(second.front(), first.back());
  EXPECT_LT(first.back(), picture.height / 2);
  EXPECT_GT(second.front(), picture.height / 2);
  for (int y : picture.BarRowsAt(ColumnOf(1900))) EXPECT_GT(y, picture.height / 2);
}

TEST(SvgExport, ANoteLongerThanTheRestOfItsRowGoesOnInTheNext) {
  SvgExporter exporter(ExportOptions{"tune.txt", "tune.svg", "", ""});
  EventFeed feed(exporter);
  feed.Tempo(20000).Note('a', 0, 1).End();  // 0 to 20 s
  std::string messages;
  Picture picture = Render(Export(exporter), messages);
  ASSERT_GT(picture.width, 0) << messages;
  // The column of 4 s into a row crosses the note in both rows, that of 6 s only in the first.
  auto runs = [](const std::vector<int>& rows) {
    int count = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) count += i == 0 || rows[i] != rows[i - 1] + 1;
    return count;
  };
  EXPECT_EQ(runs(picture.BarRowsAt(ColumnOf(4000))), 2);
  EXPECT_EQ(runs(picture.BarRowsAt(ColumnOf(6000))), 1);
}

TEST(SvgExport, NamesMarksAndTheKeyboardSpeakOurNotation) {
  SvgExporter exporter(ExportOptions{"tune.txt", "tune.svg", "", ""});
  EventFeed feed(exporter);
  feed.Key('f', Accidental::Sharp).Key('c', Accidental::Sharp).Tempo(1600).ReferencePitch(415);
  feed.Note('f', Accidental::Sharp, 0, 2).Note('h', Accidental::Flat, -1, 2).Note('e', Accidental::Flat, 2, 2);
  feed.Tempo(2200).End();
  std::string svg = Export(exporter);
  for (const char* part : {">fis</text>", ">b,</text>", ">es''</text>", ">key: fis cis</text>", ">\u2669 = 150</text>",
                           ">\u2669 \u2248 109.1</text>", ">a = 415 Hz</text>", ">cis</text>", ">h,</text>",
                           ">c'</text>", "<title>tune.txt</title>"}) {
    EXPECT_NE(svg.find(part), std::string::npos) << part;
  }
}

TEST(SvgExport, IsSelfContainedAndTextOfAnyBytesStaysWellFormed) {
  SvgExporter exporter(ExportOptions{"<a&b>.txt", "tune.svg", "", ""});
  EventFeed feed(exporter);
  feed.Text("Lied <1> & \"2\" f\xfcr \x01 Ende").Note('c', 0, 4).End();
  std::string svg = Export(exporter);
  for (const char* forbidden : {"<script", "url(", "@font-face", "@import", "<image", "<foreignObject"}) {
    EXPECT_EQ(svg.find(forbidden), std::string::npos) << forbidden;
  }
  // Links only within the file.
  for (std::size_t at = svg.find("href=\""); at != std::string::npos; at = svg.find("href=\"", at + 1)) {
    EXPECT_EQ(svg[at + 6], '#') << svg.substr(at, 40);
  }
  EXPECT_NE(svg.find("Lied &lt;1&gt; &amp; &quot;2&quot; f\xc3\xbcr \xef\xbf\xbd Ende"), std::string::npos);
  EXPECT_NE(svg.find("<title>&lt;a&amp;b&gt;.txt</title>"), std::string::npos);
  std::string messages;
  EXPECT_GT(Render(svg, messages).width, 0) << messages;
}

}  // namespace
}  // namespace spieluhr
