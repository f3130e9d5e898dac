/*
 * Runs scores through the program with -o, reads the MIDI file back and compares its notes, texts
 * and end time with values worked out by hand. ParseMidi turns the bytes into events with absolute
 * ticks, and HzOf and Cents turn a key and bend back into a pitch that can be compared. One test
 * has an outside reader list the notes and holds them against a run in this process, and the last
 * one drives MidiExporter directly. The tests that write files do so in a temporary directory,
 * which they empty and remove at the end.
 */
#include "music/midi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "export/midi_export.h"
#include "synth/synth_device.h"
#include "tests/run_program.h"
#include "tests/score_runner.h"

namespace spieluhr {
namespace {

struct MidiEvent {
  // Absolute, the sum of the delta times so far. With the division of 1000 and the tempo of
  // 1,000,000 microseconds a quarter checked below, one tick is one millisecond.
  uint64_t tick;
  std::vector<uint8_t> bytes;  ///< status byte and data; for a meta event FF, type, then the data
};

struct MidiFile {
  // Becomes true only after the header, the track length and the closing end-of-track event have
  // all been checked.
  bool valid = false;
  int format = -1, tracks = -1, division = -1;
  std::vector<MidiEvent> events;
};

// A reader for what the writer makes: one track, no running status, no SysEx.
MidiFile ParseMidi(const std::string& file) {
  MidiFile midi;
  // at() throws when the index is past the end, so a cut-off event fails the test instead of
  // reading beyond the string.
  auto byte = [&](std::size_t at) { return static_cast<uint8_t>(file.at(at)); };
  // Big-endian: the bytes 03 E8 give 3 * 256 + 232 = 1000.
  auto be = [&](std::size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | byte(at + static_cast<std::size_t>(i));
    return v;
  };
  // 22 bytes are the 14 of the header chunk and the 8 that open the track chunk. The size is
  // tested first because the reads after it would throw on a shorter file.
  if (file.size() < 22 || file.compare(0, 4, "MThd") != 0 || be(4, 4) != 6 || file.compare(14, 4, "MTrk") != 0)
    return midi;
  midi.format = static_cast<int>(be(8, 2));
  midi.tracks = static_cast<int>(be(10, 2));
  midi.division = static_cast<int>(be(12, 2));
  // The track must reach exactly to the end of the file, so trailing bytes or a second chunk make
  // it invalid.
  std::size_t end = 22 + be(18, 4);
  if (end != file.size()) return midi;
  std::size_t at = 22;
  uint64_t tick = 0;
  // Seven bits a byte, highest first, with the top bit set on all but the last: 81 48 gives 1 *
  // 128 + 72 = 200.
  auto variable = [&] {
    uint64_t v = 0;
    uint8_t b;
    do {
      b = byte(at++);
      v = v << 7 | (b & 0x7F);
    } while (b & 0x80);
    return v;
  };
  while (at < end) {
    tick += variable();
    uint8_t status = byte(at++);
    MidiEvent e{tick, {status}};
    if (status == 0xFF) {
      e.bytes.push_back(byte(at++));
      // The length is read but not stored, which leaves the end-of-track event as exactly FF 2F
      // for the check at the end.
      std::size_t length = variable();
      for (std::size_t i = 0; i < length; ++i) e.bytes.push_back(byte(at++));
    } else {
      // Program change and channel pressure carry one data byte, the other channel messages two.
      int data = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
      for (int i = 0; i < data; ++i) e.bytes.push_back(byte(at++));
    }
    midi.events.push_back(e);
  }
  midi.valid = !midi.events.empty() && midi.events.back().bytes == std::vector<uint8_t>{0xFF, 0x2F};
  return midi;
}

// 8192 is no bend and 4096 steps are a semitone, which fits the bend range of two semitones that
// the file sets up. Key 69 with bend 12288 is thus one semitone above 440 Hz.
double HzOf(int key, int bend) { return 440.0 * std::pow(2.0, (key - 69 + (bend - 8192) / 4096.0) / 12.0); }

// Positive when a is the higher pitch; an octave is 1200.
double Cents(double a, double b) { return 1200 * std::log2(a / b); }

TEST(MidiPitch, NearestKeyAndBend) {
  EXPECT_EQ(NearestMidiPitch(440).key, 69);
  EXPECT_EQ(NearestMidiPitch(440).bend, 8192);
  EXPECT_EQ(NearestMidiPitch(880).key, 81);
  // 0.49 of a semitone is 0.49 * 4096 = 2007 steps up from key 69. At 0.51 key 70 is nearer, and
  // the bend is the same distance down.
  MidiPitch quarterUp = NearestMidiPitch(440 * std::pow(2.0, 0.49 / 12));
  EXPECT_EQ(quarterUp.key, 69);
  EXPECT_EQ(quarterUp.bend, 8192 + 2007);
  MidiPitch quarterDown = NearestMidiPitch(440 * std::pow(2.0, 0.51 / 12));
  EXPECT_EQ(quarterDown.key, 70);
  EXPECT_EQ(quarterDown.bend, 8192 - 2007);
  // A step is about 23.6 cents, so the sweep lands at many different distances from the nearest
  // key.
  for (double hz = 19; hz < 12000; hz *= 1.0137) {
    MidiPitch p = NearestMidiPitch(hz);
    EXPECT_LT(std::abs(Cents(HzOf(p.key, p.bend), hz)), 1.0) << hz;
  }
}

struct Note {
  uint64_t on, off;
  int key, bend;
};

TEST(MidiFileOut, EventsTicksAndBendsReadBack) {
  // A whole note lasts 1000 ms. a4 fills 0 to 250, the rest runs to 500, the two c'8 end at 625
  // and 750, and the note with six octave marks (261 * 64 = 16704 Hz) takes the time to 1000 but
  // has no MIDI key. e4 under %D0 has no length and leaves no note, and h2 ends at 1500.
  const std::string score = "%D1000\r\n% Kuckuck\r\na4 p4 c'8 c'8 c''''''4 %D0 e4 %D1000\r\n% Schluss^ gut\r\nh2\r\n";
  std::string dir = testing::MakeTempDir();
  std::string path = dir + "/t.mid";
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet);
    std::vector<std::string> args{"-o", path};
    if (quiet) args.push_back("-q");
    testing::ProgramRun run = testing::RunSpieluhr(args, score);
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "spieluhr: 1 note above the highest MIDI key left out\n");
    MidiFile midi = ParseMidi(testing::ReadFile(path));
    ASSERT_TRUE(midi.valid);
    EXPECT_EQ(midi.format, 0);
    EXPECT_EQ(midi.tracks, 1);
    EXPECT_EQ(midi.division, 1000);

    std::vector<std::vector<uint8_t>> setup;
    std::vector<std::pair<uint64_t, std::string>> texts;
    std::vector<Note> notes;
    // -1 means that no bend has come since the last note-on; each note-on uses its bend up, so
    // every note needs a fresh one.
    int bend = -1;
    for (const MidiEvent& e : midi.events) {
      uint8_t kind = e.bytes[0];
      if (kind == 0xFF && e.bytes[1] == 0x01) {
        texts.emplace_back(e.tick, std::string(e.bytes.begin() + 2, e.bytes.end()));
      } else if (kind == 0xE0) {
        // The low seven bits come first: 0 and 64 give 64 * 128 = 8192.
        bend = e.bytes[1] | e.bytes[2] << 7;
      } else if (kind == 0x90) {
        ASSERT_NE(bend, -1) << "a note-on without a bend before it";
        notes.push_back({e.tick, 0, e.bytes[1], bend});
        bend = -1;
      } else if (kind == 0x80) {
        ASSERT_FALSE(notes.empty());
        // Only one note sounds at a time, so a note-off has to belong to the latest note-on.
        EXPECT_EQ(notes.back().key, e.bytes[1]);
        notes.back().off = e.tick;
      } else if (e.tick == 0) {
        setup.push_back(e.bytes);
      }
    }
    // 0F 42 40 is 1,000,000 microseconds a quarter. The controllers select the bend range, set it
    // to 2 semitones and 0 cents, and then deselect it with 127 and 127, so that a later data
    // entry cannot change it.
    EXPECT_EQ(setup, (std::vector<std::vector<uint8_t>>{{0xFF, 0x51, 0x0F, 0x42, 0x40},
                                                        {0xC0, 80},
                                                        {0xB0, 101, 0},
                                                        {0xB0, 100, 0},
                                                        {0xB0, 6, 2},
                                                        {0xB0, 38, 0},
                                                        {0xB0, 101, 127},
                                                        {0xB0, 100, 127}}));
    EXPECT_EQ(texts, (std::vector<std::pair<uint64_t, std::string>>{{0, "Kuckuck"}, {1000, "Schluss^gut"}}));
    const struct {
      uint64_t on, off;
      uint16_t hz;
    } expected[] = {{0, 250, 440}, {500, 625, 522}, {625, 750, 522}, {1000, 1500, 495}};
    ASSERT_EQ(notes.size(), std::size(expected));
    for (std::size_t i = 0; i < notes.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(notes[i].on, expected[i].on);
      EXPECT_EQ(notes[i].off, expected[i].off);
      EXPECT_EQ(notes[i].key, NearestMidiPitch(expected[i].hz).key);
      // The key is compared with that of the nominal frequency, the sounding pitch with PcTimerHz
      // of it.
      EXPECT_LT(std::abs(Cents(HzOf(notes[i].key, notes[i].bend), PcTimerHz(expected[i].hz))), 1.0);
    }
    EXPECT_EQ(notes[0].key, 69);
    EXPECT_EQ(notes[1].key, 72);
    EXPECT_EQ(midi.events.back().tick, 1550u);  // the closing pause is in the file
  }
  unlink(path.c_str());
  rmdir(dir.c_str());
}

TEST(MidiFileOut, CompleteAtEveryKindOfEnd) {
  // c4 lasts 250 ms. %E and a wrong character add the closing pause of 50; %Bp names no note
  // letter and ends without it; an empty score is the pause alone.
  const std::pair<std::string, uint64_t> cases[] = {{"%D1000 c4 %E d4", 300},
                                                    {"%D1000 c4 x", 300},
                                                    {"%D1000 c4 %Bp", 250},
                                                    {"", 50}};
  std::string dir = testing::MakeTempDir();
  std::string path = dir + "/t.midi";
  for (const auto& [score, endTick] : cases) {
    SCOPED_TRACE(score);
    ASSERT_EQ(testing::RunSpieluhr({"-q", "-o", path}, score).exitCode, 0);
    MidiFile midi = ParseMidi(testing::ReadFile(path));
    ASSERT_TRUE(midi.valid);
    EXPECT_EQ(midi.events.back().tick, endTick);
  }
  unlink(path.c_str());
  rmdir(dir.c_str());
}

TEST(MidiFileOut, TextLinesAreTheLinesAsShown) {
  // Each ^ removes one later blank or "_", so two of them join "a b" but keep the blank before c.
  // In the last case the blank after % is skipped, which makes it the end command and not a text.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"% Titel^ eins\r\n", {"Titel^eins"}},
      {"\r\n  &xyz 9 c'\r\n", {"xyz 9 c'"}},
      {"%\r\n Text", {"Text"}},
      {"% Zeile mit\nLF\r\n", {"Zeile mit\nLF"}},
      {"%_^a_b\r%x^^ a b c", {"_^ab", "x^^ab c"}},
      {"%D100 %#f %bh & H440 c4 + %", {}},
      {"% e %Text", {}},
  };
  std::string dir = testing::MakeTempDir();
  std::string path = dir + "/t.mid";
  for (const auto& [score, expected] : cases) {
    SCOPED_TRACE(score);
    ASSERT_EQ(testing::RunSpieluhr({"-q", "-o", path}, score).exitCode, 0);
    MidiFile midi = ParseMidi(testing::ReadFile(path));
    ASSERT_TRUE(midi.valid);
    std::vector<std::string> texts;
    for (const MidiEvent& e : midi.events)
      if (e.bytes[0] == 0xFF && e.bytes[1] == 0x01) texts.emplace_back(e.bytes.begin() + 2, e.bytes.end());
    EXPECT_EQ(texts, expected);
  }
  unlink(path.c_str());
  rmdir(dir.c_str());
}

// The timeline the player gives the MIDI writer, read back by a reader that shares nothing with it: Debian's
// python3-mido (so Debian's python3, not another on the PATH).
TEST(MidiFileOut, AnIndependentReaderHearsEveryExampleAsPlayed) {
  std::string dir = testing::MakeTempDir();
  // Each tune overwrites the same file, so one unlink at the end is enough.
  for (const char* name : {"freude", "fuer_elise", "kuckuck", "menuett", "stille_nacht", "greensleeves"}) {
    SCOPED_TRACE(name);
    std::string tune = std::string(SPIELUHR_EXAMPLES_DIR) + "/" + name + ".txt";
    std::string path = dir + "/t.mid";
    ASSERT_EQ(testing::RunSpieluhr({"-q", "-o", path, tune}).exitCode, 0);
    FILE* out = popen(("/usr/bin/python3 " SPIELUHR_TESTS_DIR "/midi_notes.py " + path).c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::vector<Note> heard;
    Note n{};
    while (std::fscanf(out, "%lu %lu %d %d", &n.on, &n.off, &n.key, &n.bend) == 4) heard.push_back(n);
    // pclose gives the exit status, so a reader that failed or could not start is told apart from
    // a file without notes.
    ASSERT_EQ(pclose(out), 0) << "python3-mido could not read the file";

    testing::ScoreRun played = testing::RunScore(testing::ReadFile(tune));
    std::vector<Note> expected;
    for (const RecordedTone& tone : played.device.tones) {
      // Such tones are left out of the file, so they must be left out here too or the counts would
      // differ.
      if (tone.hz <= kHighestInaudibleHz || tone.lengthMs == 0) continue;
      MidiPitch pitch = NearestMidiPitch(PcTimerHz(tone.hz));
      expected.push_back({tone.startMs, tone.startMs + tone.lengthMs, pitch.key, pitch.bend});
    }
    ASSERT_EQ(heard.size(), expected.size());
    for (std::size_t i = 0; i < heard.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(heard[i].on, expected[i].on);
      EXPECT_EQ(heard[i].off, expected[i].off);
      EXPECT_EQ(heard[i].key, expected[i].key);
      EXPECT_EQ(heard[i].bend, expected[i].bend);
    }
  }
  unlink((dir + "/t.mid").c_str());
  rmdir(dir.c_str());
}

TEST(MidiFileOut, LongSilenceIsBridged) {
  MidiExporter midi{ExportOptions{}};
  NoteEvent note;
  note.frequency = 440;
  note.durationMs = 10;
  midi.Note(note);
  // 4200 * 65535 is 275,247,000, while four bytes of seven bits reach only 268,435,455.
  note.atMs = 10u + 4200u * 65535u;  // longer than one delta time can say
  midi.Note(note);
  midi.Ended({note.atMs + 10, {}, EndReason::BreakKey});
  std::vector<std::string> warnings;
  MidiFile parsed = ParseMidi(midi.Finish(warnings));
  ASSERT_TRUE(parsed.valid);
  EXPECT_TRUE(warnings.empty());
  uint64_t secondOn = 0;
  // Keeps the tick of the last note-on, which is the second note.
  for (const MidiEvent& e : parsed.events)
    if (e.bytes[0] == 0x90) secondOn = e.tick;
  EXPECT_EQ(secondOn, 10u + 4200u * 65535u);
  EXPECT_EQ(parsed.events.back().tick, 20u + 4200u * 65535u);
}

}  // namespace
}  // namespace spieluhr
