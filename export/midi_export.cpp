/*
 * Builds a MIDI track as bytes while the tune plays and wraps it in the file headers at the end.
 * The constructor writes tempo, program and bend range ahead of the first event. Note and TextLine
 * then append their messages, and StartEvent puts before them the time passed since the last
 * event. Events therefore have to arrive in order of time, and Ended has to come before Finish,
 * which needs the end time.
 */
#include "export/midi_export.h"

#include "music/midi.h"
#include "music/pitch.h"

namespace spieluhr {

namespace {

constexpr uint8_t kChannel = 0;
constexpr uint8_t kNoteOff = 0x80 | kChannel;
constexpr uint8_t kNoteOn = 0x90 | kChannel;
constexpr uint8_t kController = 0xB0 | kChannel;
constexpr uint8_t kProgramChange = 0xC0 | kChannel;
constexpr uint8_t kPitchBend = 0xE0 | kChannel;
constexpr uint8_t kMeta = 0xFF;
constexpr uint8_t kMetaText = 0x01;
constexpr uint8_t kMetaTempo = 0x51;
constexpr uint8_t kMetaEndOfTrack = 0x2F;
// A delta time has at most four bytes of seven bits.
constexpr uint64_t kLongestDelta = 0x0FFFFFFF;

void PutVariableLength(std::vector<uint8_t>& out, uint64_t value) {
  // Ten groups of seven bits hold any 64-bit value. They are gathered low group first and written
  // in reverse, with the top bit set on all but the last byte: 200 becomes 81 48 in hex.
  uint8_t groups[10];
  int count = 0;
  do {
    groups[count++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (count > 1) out.push_back(static_cast<uint8_t>(groups[--count] | 0x80));
  out.push_back(groups[0]);
}

// A gap too long for one delta time is bridged by empty texts.
void PutDelta(std::vector<uint8_t>& out, uint64_t delta) {
  for (; delta > kLongestDelta; delta -= kLongestDelta) {
    PutVariableLength(out, kLongestDelta);
    out.insert(out.end(), {kMeta, kMetaText, 0});
  }
  PutVariableLength(out, delta);
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

}  // namespace

MidiExporter::MidiExporter(const ExportOptions&) {
  Bytes({0, kMeta, kMetaTempo, 3, static_cast<uint8_t>(kMidiMicrosecondsPerQuarter >> 16),
         static_cast<uint8_t>(kMidiMicrosecondsPerQuarter >> 8), static_cast<uint8_t>(kMidiMicrosecondsPerQuarter)});
  Bytes({0, kProgramChange, kMidiSquareLead});
  // RPN 0 (pitch-bend sensitivity) to two semitones, then the null RPN so later data entry changes nothing.
  Bytes({0, kController, 101, 0, 0, kController, 100, 0});
  // The range must be set between selecting RPN 0 and the null RPN, as data entry acts on the
  // parameter selected last.
  Bytes({0, kController, 6, kMidiBendRangeSemitones, 0, kController, 38, 0});
  Bytes({0, kController, 101, 127, 0, kController, 100, 127});
}

void MidiExporter::Note(const NoteEvent& note) {
  // A note of no length would only be a click in the synthesizer: it is left out.
  if (note.frequency <= kHighestInaudibleHz || note.durationMs == 0) return;
  MidiPitch pitch = MidiPitchOfTone(note.frequency);
  if (pitch.key < 0 || pitch.key > 127) {
    ++leftOut_;
    return;
  }
  auto key = static_cast<uint8_t>(pitch.key);
  StartEvent(note.atMs);
  // The bend goes out low seven bits first and ahead of the note-on, which follows at delta 0, so
  // the note starts at its bent pitch.
  Bytes({kPitchBend, static_cast<uint8_t>(pitch.bend & 0x7F), static_cast<uint8_t>(pitch.bend >> 7)});
  Bytes({0, kNoteOn, key, kMidiVelocity});
  // The note-off is written at once, which moves the last event time to the end of the note.
  StartEvent(note.atMs + note.durationMs);
  Bytes({kNoteOff, key, 0});
}

void MidiExporter::TextLine(const TextLineEvent& line) {
  StartEvent(line.atMs);
  Bytes({kMeta, kMetaText});
  // The length counts bytes, not characters, and the text goes in as it came.
  PutVariableLength(track_, line.text.size());
  track_.insert(track_.end(), line.text.begin(), line.text.end());
}

void MidiExporter::Ended(const EndEvent& end) {
  endMs_ = end.atMs + (EndsWithClosingPause(end.reason) ? kClosingPauseMs : 0);
}

std::string MidiExporter::Finish(std::vector<std::string>& warnings) {
  if (leftOut_ > 0)
    warnings.push_back(std::to_string(leftOut_) + (leftOut_ == 1 ? " note" : " notes") +
                       " above the highest MIDI key left out");
  // The end goes into a buffer of its own, so track_ stays as it is, but its bytes count in the
  // track length below.
  std::vector<uint8_t> end;
  PutDelta(end, endMs_ - lastEventMs_);
  end.insert(end.end(), {kMeta, kMetaEndOfTrack, 0});

  std::string file{'M',
                   'T',
                   'h',
                   'd',
                   0,
                   0,
                   0,
                   6,
                   0,
                   0,
                   0,
                   1,
                   static_cast<char>(kMidiTicksPerQuarter >> 8),
                   static_cast<char>(kMidiTicksPerQuarter & 0xFF),
                   'M',
                   'T',
                   'r',
                   'k'};
  std::vector<uint8_t> size;
  Put32(size, static_cast<uint32_t>(track_.size() + end.size()));
  file.append(size.begin(), size.end());
  file.append(track_.begin(), track_.end());
  file.append(end.begin(), end.end());
  return file;
}

// Writes the delta time from the last event.
void MidiExporter::StartEvent(uint64_t atMs) {
  // The difference is unsigned: an atMs before the last event would wrap to a huge delta.
  PutDelta(track_, atMs - lastEventMs_);
  lastEventMs_ = atMs;
}

void MidiExporter::Bytes(std::initializer_list<uint8_t> bytes) { track_.insert(track_.end(), bytes); }

}  // namespace spieluhr
