/*
 * Feeds short tunes, built in code, to the RTTTL exporter and compares the ringtone line and the
 * warnings that come back. A case's function plays its events into an EventFeed that is bound to a
 * fresh exporter, so no state passes from one case to the next. Finish then returns the text and
 * fills the warning list. The cases cover what RTTTL cannot hold exactly: durations, octaves,
 * tempo changes, text and names.
 */
#include "export/rtttl_export.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/export_feed.h"

namespace spieluhr {
namespace {

using testing::EventFeed;
using A = Accidental;

// Cases are filled by position, so a new field belongs at the end with a default, or the rows
// below would shift.
struct RtttlCase {
  const char* name;
  std::function<void(EventFeed&)> tune;
  std::string expected;
  std::vector<std::string> warnings = {};  ///< each must begin one warning, and there are no others
  // Goes into the last ExportOptions field. Rows that leave it out expect "lied", the input path
  // without folder and extension. Its bytes are Latin-1 (\xfc is ü), while the warnings quote it
  // in UTF-8.
  std::string wantedName = "";
};

class RtttlExportCase : public ::testing::TestWithParam<RtttlCase> {};

TEST_P(RtttlExportCase, WritesTheNearestRingtone) {
  const RtttlCase& c = GetParam();
  RtttlExporter exporter(ExportOptions{"dir/lied.txt", "out.rtttl", "", c.wantedName});
  EventFeed feed(exporter);
  c.tune(feed);
  // The tune must be closed before Finish is asked for the text.
  feed.End();
  std::vector<std::string> warnings;
  EXPECT_EQ(exporter.Finish(warnings), c.expected);
  // Stops here on a different count, because the loop below indexes both lists with one counter.
  ASSERT_EQ(warnings.size(), c.warnings.size()) << (warnings.empty() ? "" : warnings[0]);
  // rfind from position 0 is a prefix test, so a case may leave off a warning's tail, such as its
  // count or place.
  for (std::size_t i = 0; i < warnings.size(); ++i) EXPECT_EQ(warnings[i].rfind(c.warnings[i], 0), 0u) << warnings[i];
}

// Tempo is ms per whole note, so b = 240000 / ms: 2200 gives 109. In OneTempoALongRestAsSeveral
// b=120 makes a whole note 2000 ms, so the 6000 ms rest becomes two dotted whole rests of 3000 ms,
// and the half note at tempo 4000 becomes a whole note.
INSTANTIATE_TEST_SUITE_P(
    Cases, RtttlExportCase,
    ::testing::Values(
        RtttlCase{"DefaultsAreTheCommonestDurationAndOctave",
                  [](EventFeed& f) { f.Note('c', 0, 4).Note('d', 0, 8).Note('e', 0, 4, true).Rest(4).Note('a', 1, 2); },
                  "lied:d=4,o=4,b=120:c,8d,e.,p,2a5\n"},
        RtttlCase{"OnlySharpsAndTheFourOctaves",
                  [](EventFeed& f) {
                    // Letters are German: b is B flat, written a#, and h is B natural, so h sharp
                    // crosses into the next octave as c5.
                    f.Note('e', A::Flat, 0, 4).Note('b', 0, 4).Note('h', A::Sharp, 0, 4).Note('f', A::Flat, 0, 4);
                    // Shift 0 is octave 4, so -1 gives octave 3 and 4 gives octave 8, both outside
                    // 4 to 7; h with shift 3 just fits as b7.
                    f.Note('c', -1, 4).Note('c', 4, 4).Note('h', 3, 4);
                  },
                  "lied:d=4,o=4,b=120:d#,a#,c5,e,c,c7,b7\n",
                  {"a note below octave 4 moved up into it (line 1, column 5)",
                   "a note above octave 7 moved down into it (line 1, column 6)"}},
        RtttlCase{"DurationsItHasNotAsTheNearest",
                  [](EventFeed& f) { f.Tempo(2200).Note('c', 0, 4).Note('c', 0, 3).Note('c', 0, 64).Rest(6); },
                  "lied:d=4,o=4,b=109:c,c.,32c,8p.\n",
                  {"the tempo of 2200 ms per whole note written as b=109",
                   "a note written as the nearest RTTTL duration: 2 times, first at line 1, column 3",
                   "a rest written as the nearest RTTTL duration"}},
        RtttlCase{"OneTempoALongRestAsSeveral",
                  [](EventFeed& f) { f.Note('g', 0, 4).Tempo(6000).Rest(1).Tempo(4000).Note('g', 0, 2); },
                  "lied:d=1,o=4,b=120:4g,p.,p.,g\n",
                  {"a tempo change left out: RTTTL has one tempo, the notes after it take the nearest durations: 2 "
                   "times"}},
        RtttlCase{"TextAndSilence",
                  [](EventFeed& f) { f.Text("Hallo").ReferencePitch(0).Note('c', 0, 4).Tempo(3).Note('c', 0, 4); },
                  "lied:d=4,o=5,b=120:p\n",
                  {"a text line left out", "a note that sounds as silence written as a pause",
                   "a tempo change left out", "a note of 0 ms left out"}},
        RtttlCase{"ATempoPlayersDoNotTakeIsTheNearestTheyDo",
                  [](EventFeed& f) { f.Tempo(20).Note('c', 0, 4).Note('d', 0, 4); },
                  "lied:d=32,o=4,b=900:c,d\n",
                  {"the tempo of 20 ms per whole note written as b=900, the fastest RTTTL players take",
                   "a note written as the nearest RTTTL duration: 2 times"}},
        RtttlCase{"ASlowTempoIsTheSlowestTheyTake",
                  [](EventFeed& f) { f.Tempo(16000).Note('c', 0, 8); },
                  "lied:d=8,o=4,b=25:c.\n",
                  {"the tempo of 16000 ms per whole note written as b=25, the slowest RTTTL players take",
                   "a note written as the nearest RTTTL duration"}},
        RtttlCase{"ATuneWithoutNotesIsOnePause",
                  [](EventFeed&) {},
                  "lied:d=32,o=5,b=120:p\n",
                  {"a tune without notes written as one 1/32 pause"}},
        RtttlCase{"NameOnlyOfWhatRtttlAllows",
                  [](EventFeed& f) { f.Note('a', 0, 4); },
                  "Fr Elise 2:d=4,o=4,b=120:a\n",
                  {"the name 'F\xc3\xbcr Elise: 2 Lang' written as 'Fr Elise 2 Lang'",
                   "the name 'Fr Elise 2 Lang' cut to 10 characters"},
                  "F\xfcr Elise: 2 Lang"},
        RtttlCase{"ANameOfNothingItAllowsIsNamedForUs",
                  [](EventFeed& f) { f.Note('a', 0, 4); },
                  "spieluhr:d=4,o=4,b=120:a\n",
                  {"the name '\xc3\xa4\xc3\xb6:' written as 'spieluhr'"},
                  "\xe4\xf6:"}),
    [](const ::testing::TestParamInfo<RtttlCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace spieluhr
