#pragma once
// Events of a tune told straight to an exporter, as the player tells them:
// each note's onset, length and pitch follow from the tempo and the reference
// pitch the feed has been given, on a virtual clock.

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "export/note_names.h"
#include "score/events.h"

namespace spieluhr::testing {

class EventFeed {
 public:
  explicit EventFeed(PlayListener& listener) : listener_(listener) {}

  /// A note sounding with `sounding`, `octave` octaves from the one of a = 440, of note value `value`.
  EventFeed& Note(uint8_t letter, Accidental sounding, int octave, int value, bool dotted = false,
                  Accidental written = Accidental::None) {
    NoteEvent note = Next(letter, value, dotted);
    note.sounding = sounding;
    note.written = written;
    note.octaveShift = static_cast<int16_t>(octave);
    note.frequency = FrequencyOf(SpelledKey(note));
    listener_.Note(note);
    now += note.durationMs;
    return *this;
  }
  EventFeed& Note(uint8_t letter, int octave, int value, bool dotted = false) {
    return Note(letter, letter == 'b' ? Accidental::Flat : Accidental::None, octave, value, dotted);
  }
  EventFeed& Rest(int value, bool dotted = false) {
    NoteEvent rest = Next('p', value, dotted);
    listener_.Rest(rest);
    now += rest.durationMs;
    return *this;
  }
  EventFeed& Tempo(int16_t tempo) {
    tempo_ = tempo;
    listener_.TempoChanged(TempoEvent{now, Place(), tempo, false});
    return *this;
  }
  EventFeed& ReferencePitch(double hz) {
    referencePitch_ = hz;
    listener_.ReferencePitchChanged(ReferencePitchEvent{now, Place(), hz});
    return *this;
  }
  EventFeed& Key(uint8_t letter, Accidental mark) {
    listener_.KeySignatureMarked(KeySignatureEvent{now, Place(), letter, mark});
    return *this;
  }
  EventFeed& Text(std::string_view text) {
    listener_.TextLine(TextLineEvent{now, Place(), text});
    return *this;
  }
  /// The next items stand on the next line of the score.
  EventFeed& NewLine() {
    ++line_;
    column_ = 1;
    return *this;
  }
  void End(EndReason reason = EndReason::ScoreEnd) { listener_.Ended(EndEvent{now, Place(), reason, ' ', 0}); }

  uint64_t now = 0;

 private:
  ScorePosition Place() { return ScorePosition{line_, column_++}; }

  NoteEvent Next(uint8_t letter, int value, bool dotted) {
    NoteEvent note;
    note.atMs = now;
    note.position = Place();
    note.letter = letter;
    note.noteValue = static_cast<int16_t>(value <= 0 ? 1 : value);
    note.dotted = dotted;
    auto duration = static_cast<int16_t>(tempo_ / note.noteValue);
    if (dotted) duration = static_cast<int16_t>(duration + duration / 2);
    note.durationMs = static_cast<uint16_t>(duration);
    return note;
  }

  // Equal temperament is near enough to the pitch table for an exporter, which names keys.
  uint16_t FrequencyOf(int key) const {
    double hz = referencePitch_ * std::pow(2.0, (key - 69) / 12.0);
    return hz < 65535 ? static_cast<uint16_t>(std::lround(hz)) : 0;
  }

  PlayListener& listener_;
  int16_t tempo_ = 2000;
  double referencePitch_ = 440.0;
  uint32_t line_ = 1;
  uint32_t column_ = 1;
};

}  // namespace spieluhr::testing
