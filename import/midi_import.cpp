#include "import/midi_import.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <optional>

#include "import/bar_phase.h"
#include "import/import_error.h"
#include "import/stable_order.h"

namespace spieluhr {

namespace {

constexpr int kDrumChannel = 10;  // counting from 1, as users and General MIDI do
constexpr int kChannels = 16;
constexpr int kKeys = 128;

struct RawNote {
  uint64_t start = 0;
  uint64_t end = 0;
  int key = 0;
  uint8_t velocity = 0;
};

/// The notes of one channel in one track: the unit the melody is chosen from.
struct Voice {
  int track = 0;    ///< counting from 1
  int channel = 0;  ///< counting from 1
  std::vector<RawNote> notes;
};

struct TrackText {
  uint64_t tick = 0;
  int track = 0;
  uint8_t type = 0;  ///< the meta event type: 1 text, 5 lyric, 6 marker
  std::string text;
};

struct TrackInfo {
  std::string name;
  std::vector<TempoChange> tempos;
  std::vector<KeyChange> keys;
  std::vector<MeterChange> meters;
};

/// Something met in a track that is worth one warning: how often, and the first place.
struct Tally {
  uint64_t count = 0;
  SourcePlace first;
  void Add(int track, uint64_t tick) {
    if (count++ == 0) first = SourcePlace{0, 0, track, tick};
  }
};

struct ParsedFile {
  int format = 0;
  uint32_t ticksPerQuarter = 0;
  std::optional<uint32_t> smpteMicrosecondsPerQuarter;  ///< set for SMPTE time: the quarter is a time span
  std::vector<TrackInfo> tracks;
  std::map<std::pair<int, int>, Voice> voices;  ///< by track and channel
  std::vector<TrackText> texts;
  std::string copyright;
  std::array<Tally, kChannels + 1> bends{};  ///< by channel
  Tally unended;
  Tally badMeta;
};

uint32_t BigEndian(std::string_view bytes, std::size_t at, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

std::string Hex(uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

/// The onset of every key that sounds, by channel; -1 for a silent key. A track leaves it all silent.
using HeldKeys = std::array<std::array<int64_t, kKeys>, kChannels>;

/// Reads one MTrk chunk's events.
class TrackReader {
 public:
  TrackReader(std::string_view bytes, std::size_t begin, std::size_t end, int track, ParsedFile& file, HeldKeys& held)
      : bytes_(bytes), at_(begin), end_(end), track_(track), file_(file), held_(held) {}

  void Read() {
    TrackInfo& info = file_.tracks.emplace_back();
    uint8_t runningStatus = 0;
    while (at_ < end_) {
      uint64_t delta = VariableLength("a delta time");
      if (delta > 0) restruck_.clear();
      tick_ += delta;
      if (at_ >= end_) Fail("the track ends after a delta time, without its event");
      uint8_t status = Byte();
      if (status & 0x80) {
        ++at_;
      } else if (runningStatus != 0) {
        // Running status also carries across meta and system exclusive events, as many files expect.
        status = runningStatus;
      } else {
        Fail("the data byte " + Hex(status) + " has no status byte before it");
      }
      if (status < 0xF0) {
        runningStatus = status;
        ChannelEvent(status);
      } else if (status == 0xF0 || status == 0xF7) {
        Skip(VariableLength("the length of a system exclusive event"), "a system exclusive event");
      } else if (status == 0xFF) {
        if (!MetaEvent(info)) break;
      } else {
        Fail("the status byte " + Hex(status) + " has no place in a MIDI file");
      }
    }
    EndHeldNotes();
  }

 private:
  [[noreturn]] void Fail(const std::string& fault) const {
    throw ImportError(SourcePlace{0, 0, track_, tick_}, fault + " (byte " + std::to_string(at_) + ")");
  }

  uint8_t Byte() const { return static_cast<uint8_t>(bytes_[at_]); }

  uint64_t VariableLength(const char* what) {
    uint64_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_ >= end_) Fail(std::string("the track ends inside ") + what);
      uint8_t b = Byte();
      ++at_;
      value = value << 7 | (b & 0x7F);
      if ((b & 0x80) == 0) return value;
    }
    Fail(std::string(what) + " is longer than four bytes");
  }

  void Skip(uint64_t length, const char* what) {
    if (length > end_ - at_) Fail(std::string("the track ends inside ") + what);
    at_ += static_cast<std::size_t>(length);
  }

  uint8_t DataByte() {
    if (at_ >= end_) Fail("the track ends inside an event");
    uint8_t b = Byte();
    if (b & 0x80) Fail("the status byte " + Hex(b) + " stands where a data byte belongs");
    ++at_;
    return b;
  }

  void ChannelEvent(uint8_t status) {
    uint8_t kind = status & 0xF0;
    int channel = (status & 0x0F) + 1;
    uint8_t first = DataByte();
    uint8_t second = kind == 0xC0 || kind == 0xD0 ? 0 : DataByte();
    if (kind == 0x90 && second > 0) {
      NoteOn(channel, first, second);
    } else if (kind == 0x80 || kind == 0x90) {
      NoteOff(channel, first);
    } else if (kind == 0xE0 && (first | second << 7) != 0x2000) {
      file_.bends[static_cast<std::size_t>(channel)].Add(track_, tick_);
    }
  }

  void NoteOn(int channel, int key, uint8_t velocity) {
    // A key struck again while it sounds ends the note before; the note-off that comes at the same
    // tick is that note's, already ended, and not the new one's.
    if (Held(channel, key) >= 0) restruck_.push_back({channel, key});
    NoteOff(channel, key);
    Held(channel, key) = static_cast<int64_t>(tick_);
    velocities_[static_cast<std::size_t>(channel - 1)][static_cast<std::size_t>(key)] = velocity;
    ++sounding_;
  }

  int64_t& Held(int channel, int key) {
    return held_[static_cast<std::size_t>(channel - 1)][static_cast<std::size_t>(key)];
  }

  void NoteOff(int channel, int key) {
    int64_t& start = Held(channel, key);
    if (start < 0) return;
    if (static_cast<uint64_t>(start) == tick_) {
      auto restruck = std::find(restruck_.begin(), restruck_.end(), std::pair{channel, key});
      if (restruck != restruck_.end()) {
        restruck_.erase(restruck);
        return;
      }
    }
    --sounding_;
    if (static_cast<uint64_t>(start) < tick_) {
      Voice& voice = file_.voices[{track_, channel}];
      voice.track = track_;
      voice.channel = channel;
      voice.notes.push_back(RawNote{static_cast<uint64_t>(start), tick_, key,
                                    velocities_[static_cast<std::size_t>(channel - 1)][static_cast<std::size_t>(key)]});
    }
    start = -1;
  }

  void EndHeldNotes() {
    restruck_.clear();
    if (sounding_ == 0) return;
    for (int channel = 1; channel <= kChannels; ++channel) {
      for (int key = 0; key < kKeys; ++key) {
        if (held_[static_cast<std::size_t>(channel - 1)][static_cast<std::size_t>(key)] < 0) continue;
        file_.unended.Add(track_, tick_);
        NoteOff(channel, key);
      }
    }
  }

  // False at the end of the track.
  bool MetaEvent(TrackInfo& info) {
    if (at_ >= end_) Fail("the track ends inside a meta event");
    uint8_t type = Byte();
    ++at_;
    uint64_t length = VariableLength("the length of a meta event");
    std::size_t begin = at_;
    Skip(length, "a meta event");
    std::string_view data = bytes_.substr(begin, static_cast<std::size_t>(length));
    switch (type) {
      case 0x2F:
        return false;
      case 0x51:
        if (data.size() == 3 && BigEndian(data, 0, 3) > 0) {
          info.tempos.push_back(TempoChange{tick_, BigEndian(data, 0, 3)});
        } else {
          file_.badMeta.Add(track_, tick_);
        }
        break;
      case 0x58:
        if (data.size() >= 2 && data[0] != 0 && static_cast<uint8_t>(data[1]) <= 6) {
          info.meters.push_back(MeterChange{tick_, static_cast<uint8_t>(data[0]),
                                            static_cast<uint16_t>(1u << static_cast<uint8_t>(data[1]))});
        } else {
          file_.badMeta.Add(track_, tick_);
        }
        break;
      case 0x59: {
        int fifths = data.size() == 2 ? static_cast<int8_t>(data[0]) : 99;
        if (fifths >= -7 && fifths <= 7 && static_cast<uint8_t>(data[1]) <= 1) {
          info.keys.push_back(KeyChange{tick_, static_cast<int8_t>(fifths), data[1] == 1});
        } else {
          file_.badMeta.Add(track_, tick_);
        }
        break;
      }
      case 0x03:
        if (info.name.empty()) info.name = std::string(data);
        break;
      case 0x02:
        if (file_.copyright.empty()) file_.copyright = std::string(data);
        break;
      case 0x01:
      case 0x05:
      case 0x06:
        file_.texts.push_back(TrackText{tick_, track_, type, std::string(data)});
        break;
      default:
        break;
    }
    return true;
  }

  std::string_view bytes_;
  std::size_t at_;
  std::size_t end_;
  int track_;
  ParsedFile& file_;
  uint64_t tick_ = 0;
  HeldKeys& held_;
  std::array<std::array<uint8_t, kKeys>, kChannels> velocities_{};  ///< of each key that sounds
  uint32_t sounding_ = 0;
  std::vector<std::pair<int, int>> restruck_;  ///< channel and key struck again at this tick while sounding
};

[[noreturn]] void FailFile(const std::string& fault) { throw ImportError(SourcePlace{}, fault); }

ParsedFile ParseFile(std::string_view bytes) {
  ParsedFile file;
  if (bytes.size() < 14 || !LooksLikeMidi(bytes)) FailFile("the file is too short for a MIDI header");
  uint32_t headerLength = BigEndian(bytes, 4, 4);
  if (headerLength < 6 || headerLength > bytes.size() - 8)
    FailFile("the header chunk claims " + std::to_string(headerLength) + " bytes, which " +
             (headerLength < 6 ? "is too short" : "runs past the end of the file"));
  file.format = static_cast<int>(BigEndian(bytes, 8, 2));
  uint32_t trackCount = BigEndian(bytes, 10, 2);
  uint32_t division = BigEndian(bytes, 12, 2);
  if (file.format > 2) FailFile("MIDI format " + std::to_string(file.format) + " is not 0, 1 or 2");
  if (trackCount == 0) FailFile("the header announces no tracks");
  if (division == 0) FailFile("the time division is 0 ticks per quarter");
  if (division & 0x8000) {
    int framesPerSecond = -static_cast<int8_t>(division >> 8);
    uint32_t ticksPerFrame = division & 0xFF;
    if (framesPerSecond != 24 && framesPerSecond != 25 && framesPerSecond != 29 && framesPerSecond != 30)
      FailFile("SMPTE time at " + std::to_string(framesPerSecond) + " frames a second (24, 25, 29 or 30 are known)");
    if (ticksPerFrame == 0) FailFile("SMPTE time with 0 ticks per frame");
    // 29 stands for 29.97 frames a second: 30 frames take 1.001 seconds.
    file.ticksPerQuarter = (framesPerSecond == 29 ? 30 : static_cast<uint32_t>(framesPerSecond)) * ticksPerFrame;
    file.smpteMicrosecondsPerQuarter = framesPerSecond == 29 ? 1001000 : 1000000;
  } else {
    file.ticksPerQuarter = division;
  }
  std::size_t at = 8 + headerLength;
  int track = 0;
  HeldKeys held;
  for (auto& keys : held) keys.fill(-1);
  while (at < bytes.size() && static_cast<uint32_t>(track) < trackCount) {
    if (bytes.size() - at < 8) FailFile("the file ends inside a chunk header (byte " + std::to_string(at) + ")");
    uint32_t length = BigEndian(bytes, at + 4, 4);
    std::size_t begin = at + 8;
    if (length > bytes.size() - begin)
      FailFile("the chunk at byte " + std::to_string(at) + " claims " + std::to_string(length) + " bytes, but only " +
               std::to_string(bytes.size() - begin) + " follow");
    if (bytes.substr(at, 4) == "MTrk") TrackReader(bytes, begin, begin + length, ++track, file, held).Read();
    at = begin + length;
  }
  if (static_cast<uint32_t>(track) < trackCount)
    FailFile("the header announces " + std::to_string(trackCount) + " tracks, but the file holds " +
             std::to_string(track));
  return file;
}

// Sorted by tick; of several at one tick the last one counts.
template <typename Change>
std::vector<Change> Timeline(std::vector<Change> changes) {
  SortStably(changes, [](const Change& a, const Change& b) { return a.tick < b.tick; });
  std::vector<Change> kept;
  for (const Change& change : changes) {
    if (!kept.empty() && kept.back().tick == change.tick) kept.pop_back();
    kept.push_back(change);
  }
  return kept;
}

/// What a track's name says of its voice.
enum class NameSays { Nothing, Melody, Accompaniment };

/// A word of a track name that tells a melody or an accompaniment; a stem ending in '*' matches every
/// word it begins, any other the word itself or its plural.
struct NameWord {
  std::string_view word;
  NameSays says;
};

constexpr NameWord kNameWords[] = {
    {"melod*", NameSays::Melody},         {"solo", NameSays::Melody},           {"lead", NameSays::Melody},
    {"voice", NameSays::Melody},          {"vocal", NameSays::Melody},          {"vox", NameSays::Melody},
    {"singer", NameSays::Melody},         {"chord", NameSays::Accompaniment},   {"bass", NameSays::Accompaniment},
    {"drum", NameSays::Accompaniment},    {"perc*", NameSays::Accompaniment},   {"pad", NameSays::Accompaniment},
    {"accomp*", NameSays::Accompaniment}, {"rhythm", NameSays::Accompaniment},  {"strum*", NameSays::Accompaniment},
    {"arpeg*", NameSays::Accompaniment},  {"walk*", NameSays::Accompaniment},   {"plectrum", NameSays::Accompaniment},
    {"backup", NameSays::Accompaniment},  {"backing", NameSays::Accompaniment}, {"harmon*", NameSays::Accompaniment},
    {"comp", NameSays::Accompaniment},    {"cymbal", NameSays::Accompaniment},
};

bool WordMatches(std::string_view word, std::string_view entry) {
  if (entry.back() == '*') return word.substr(0, entry.size() - 1) == entry.substr(0, entry.size() - 1);
  return word == entry ||
         (word.size() == entry.size() + 1 && word.substr(0, entry.size()) == entry && word.back() == 's');
}

// A word of accompaniment outweighs one of melody: "Solo-Harmony" and "Vocal Backup" accompany.
NameSays WhatTheNameSays(std::string_view name) {
  NameSays says = NameSays::Nothing;
  std::string word;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    char c = i < name.size() ? name[i] : ' ';
    if (std::isalpha(static_cast<unsigned char>(c))) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      continue;
    }
    for (const NameWord& entry : kNameWords) {
      if (!word.empty() && WordMatches(word, entry.word)) says = std::max(says, entry.says);
    }
    word.clear();
  }
  return says;
}

// A voice sounding this many notes at once on average is a chord track, strummed or held.
constexpr double kChordTrackSounding = 2.75;
// A voice that plays through less than this share of the tune is an intro, a fill or a riff.
constexpr double kFragmentShare = 0.125;
// A name that says melody weighs this much more than the notes alone.
constexpr double kMelodyNameWeight = 4;

struct VoiceFigures {
  uint64_t notes = 0;
  uint64_t onsets = 0;  ///< the notes a chord (within the chord window, sounding together) counting once
  double alone = 0;     ///< share of the onsets that begin while no note before sounds on, legato aside
  double sounding = 0;  ///< notes sounding at once, on average over the time any sounds
  double meanKey = 0;
  uint64_t first = 0;  ///< the first onset
  uint64_t last = 0;   ///< the end of the last note
  NameSays name = NameSays::Nothing;
  double score = 0;
};

// What the melody is known by: it is played one note at a time through the tune, in a singer's register,
// with the most onsets, and its track may be named for it.
VoiceFigures Figure(const Voice& voice, const ParsedFile& file, uint64_t chordWindow) {
  std::vector<RawNote> notes = voice.notes;
  SortStably(notes, [](const RawNote& a, const RawNote& b) { return a.start < b.start; });
  VoiceFigures figures;
  figures.notes = notes.size();
  figures.first = notes.front().start;
  uint64_t alone = 0;
  uint64_t held = 0;        // the end of the note before that sounds longest
  uint64_t heldLength = 0;  // and its length
  uint64_t soundingTicks = 0;
  uint64_t coveredTicks = 0;  // the ticks in which a note sounds
  uint64_t coveredTo = 0;
  double keys = 0;
  for (std::size_t i = 0; i < notes.size();) {
    // The same chord as OneAtATime reads: the notes that begin within the window of the first and sound with it.
    const RawNote& first = notes[i];
    uint64_t end = first.end;
    uint64_t length = first.end - first.start;
    std::size_t j = i;
    for (; j < notes.size() && (j == i || (notes[j].start < first.start + chordWindow && notes[j].start < first.end));
         ++j) {
      if (notes[j].end > end) {
        end = notes[j].end;
        length = notes[j].end - notes[j].start;
      }
    }
    ++figures.onsets;
    if (first.start + std::max(chordWindow, heldLength / 4) >= held) ++alone;
    if (end > held) {
      held = end;
      heldLength = length;
    }
    i = j;
  }
  for (const RawNote& note : notes) {
    keys += note.key;
    soundingTicks += note.end - note.start;
    coveredTicks += note.end - std::min(note.end, std::max(note.start, coveredTo));
    coveredTo = std::max(coveredTo, note.end);
    figures.last = std::max(figures.last, note.end);
  }
  figures.alone = static_cast<double>(alone) / static_cast<double>(figures.onsets);
  figures.sounding = static_cast<double>(soundingTicks) / static_cast<double>(std::max<uint64_t>(1, coveredTicks));
  figures.meanKey = keys / static_cast<double>(figures.notes);
  // A track's name speaks for its voice when the track holds no other.
  int voicesInTrack = 0;
  for (const auto& [where, other] : file.voices) voicesInTrack += other.track == voice.track;
  if (voicesInTrack == 1) figures.name = WhatTheNameSays(file.tracks[static_cast<std::size_t>(voice.track - 1)].name);
  // Full weight from middle c to two octaves above it, falling to a quarter an octave below (a tenor's
  // accompaniment, a bass) and an octave and a half above.
  double height = std::clamp(std::min((figures.meanKey - 44.0) / 16.0, (108.0 - figures.meanKey) / 24.0), 0.25, 1.0);
  figures.score = static_cast<double>(figures.onsets) * figures.alone * figures.alone * height *
                  (figures.name == NameSays::Melody ? kMelodyNameWeight : 1.0);
  return figures;
}

/// Lower ranks first: a fragment, an accompaniment by name and a chord track each rank after the rest.
int Rank(const VoiceFigures& figures, uint64_t tuneFirst, uint64_t tuneLast) {
  bool fragment =
      static_cast<double>(figures.last - figures.first) < kFragmentShare * static_cast<double>(tuneLast - tuneFirst);
  return (fragment ? 4 : 0) + (figures.name == NameSays::Accompaniment ? 2 : 0) +
         (figures.sounding >= kChordTrackSounding ? 1 : 0);
}

std::string Describe(const Voice& voice, const ParsedFile& file) {
  std::string text = "track " + std::to_string(voice.track);
  const std::string& name = file.tracks[static_cast<std::size_t>(voice.track - 1)].name;
  if (!name.empty()) text += " (" + name + ")";
  return text + ", channel " + std::to_string(voice.channel);
}

const Voice& ChooseVoice(const ParsedFile& file, const ImportOptions& options, uint64_t chordWindow,
                         std::vector<ImportWarning>& warnings) {
  std::vector<const Voice*> candidates;
  bool drumsLeftOut = false;
  for (const auto& [where, voice] : file.voices) {
    if (options.track != 0 && voice.track != options.track) continue;
    if (options.channel != 0 && voice.channel != options.channel) continue;
    if (options.channel == 0 && voice.channel == kDrumChannel) {
      drumsLeftOut = true;
      continue;
    }
    candidates.push_back(&voice);
  }
  if (candidates.empty()) {
    std::string asked;
    if (options.track != 0) asked += " in track " + std::to_string(options.track);
    if (options.channel != 0) asked += " on channel " + std::to_string(options.channel);
    std::string withNotes;
    for (const auto& [where, voice] : file.voices) withNotes += (withNotes.empty() ? "" : "; ") + Describe(voice, file);
    if (withNotes.empty()) FailFile("the file holds no notes");
    if (asked.empty()) FailFile("the file holds only drums (channel 10); --channel=10 takes them");
    FailFile("there are no notes" + asked + " (notes are in: " + withNotes + ")");
  }
  std::vector<VoiceFigures> figures;
  uint64_t tuneFirst = UINT64_MAX;
  uint64_t tuneLast = 0;
  for (const Voice* voice : candidates) {
    figures.push_back(Figure(*voice, file, chordWindow));
    tuneFirst = std::min(tuneFirst, figures.back().first);
    tuneLast = std::max(tuneLast, figures.back().last);
  }
  std::size_t best = 0;
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    int rank = Rank(figures[i], tuneFirst, tuneLast);
    int bestRank = Rank(figures[best], tuneFirst, tuneLast);
    if (rank < bestRank || (rank == bestRank && figures[i].score > figures[best].score)) best = i;
  }
  if (candidates.size() > 1 || drumsLeftOut) {
    const VoiceFigures& chosen = figures[best];
    char detail[160];
    std::snprintf(detail, sizeof detail, " (%llu notes at %llu onsets, %.0f%% of them alone, mean key %.0f)",
                  static_cast<unsigned long long>(chosen.notes), static_cast<unsigned long long>(chosen.onsets),
                  chosen.alone * 100, chosen.meanKey);
    std::string among = candidates.size() > 1 ? " of " + std::to_string(candidates.size()) + " voices" : "";
    warnings.push_back({SourcePlace{}, "the melody is taken from " + Describe(*candidates[best], file) + detail +
                                           among + (drumsLeftOut ? ", drums left out" : "") +
                                           "; --track and --channel choose another"});
  }
  return *candidates[best];
}

void Quantize(std::vector<RawNote>& notes, double grid) {
  auto snap = [grid](uint64_t tick) {
    return static_cast<uint64_t>(std::llround(std::round(static_cast<double>(tick) / grid) * grid));
  };
  for (RawNote& note : notes) {
    note.start = snap(note.start);
    note.end = std::max(snap(note.end), note.start + std::max<uint64_t>(1, static_cast<uint64_t>(grid)));
  }
}

// One line of notes: chords within the window become one note, overlaps are cut.
std::vector<RawNote> OneAtATime(std::vector<RawNote> notes, ChordVoice keep, uint64_t chordWindow, Tally& chords,
                                int track) {
  SortStably(notes, [](const RawNote& a, const RawNote& b) { return a.start < b.start; });
  auto preferred = [keep](const RawNote& candidate, const RawNote& current) {
    switch (keep) {
      case ChordVoice::Top:
        return candidate.key > current.key;
      case ChordVoice::Bottom:
        return candidate.key < current.key;
      case ChordVoice::Last:
        return true;
    }
    return false;
  };
  std::vector<RawNote> line;
  std::size_t i = 0;
  while (i < notes.size()) {
    // A chord: the notes that begin within the window of the first; it sounds from the first onset.
    RawNote chosen = notes[i];
    std::size_t j = i + 1;
    // Notes that begin close together but do not sound together are a quick run, not a chord.
    for (; j < notes.size() && notes[j].start < notes[i].start + chordWindow && notes[j].start < notes[i].end; ++j) {
      if (preferred(notes[j], chosen)) chosen = RawNote{notes[i].start, notes[j].end, notes[j].key};
    }
    if (j - i > 1) chords.Add(track, notes[i].start);
    i = j;
    if (!line.empty()) {
      RawNote& current = line.back();
      uint64_t overhang = current.end > chosen.start ? current.end - chosen.start : 0;
      // A legato overlap is short against the note before; anything longer is two voices at once.
      bool follows = overhang <= std::max(chordWindow, (current.end - current.start) / 4);
      if (!follows && !preferred(chosen, current)) {
        chords.Add(track, chosen.start);
        continue;
      }
      if (overhang > 0) current.end = chosen.start;
      if (current.end <= current.start) line.pop_back();
    }
    line.push_back(chosen);
  }
  return line;
}

/// The tempo in force at `tick`; `tempos` sorted.
uint32_t MicrosecondsPerQuarterAt(const std::vector<TempoChange>& tempos, uint64_t tick) {
  uint32_t microsecondsPerQuarter = 500000;
  for (const TempoChange& change : tempos) {
    if (change.tick > tick) break;
    microsecondsPerQuarter = change.microsecondsPerQuarter;
  }
  return microsecondsPerQuarter;
}

/// The ticks that `ms` last at the tempo in force at `tick`; `tempos` sorted.
uint64_t TicksIn(double ms, const std::vector<TempoChange>& tempos, uint32_t ticksPerQuarter, uint64_t tick) {
  return static_cast<uint64_t>(ms * 1000.0 * ticksPerQuarter / MicrosecondsPerQuarterAt(tempos, tick));
}

// An onset or an end this close to the grid of 64ths and triplet 32nds was meant to be on it.
constexpr double kOnGridMs = 3.0;
// A gap shorter than a 64th or than this belongs to the note before.
constexpr double kShortestRestMs = 6.0;

// A tick a few ms off the grid of 64ths and triplet 32nds goes onto it.
uint64_t OnTheGrid(uint64_t tick, const std::vector<TempoChange>& tempos, uint32_t ticksPerQuarter) {
  uint64_t reach = std::min<uint64_t>(TicksIn(kOnGridMs, tempos, ticksPerQuarter, tick), ticksPerQuarter / 64);
  uint64_t best = tick;
  uint64_t bestDistance = reach + 1;
  for (uint64_t step : {ticksPerQuarter / 16, ticksPerQuarter / 12}) {
    if (step == 0 || ticksPerQuarter % step != 0) continue;
    uint64_t below = tick / step * step;
    for (uint64_t point : {below, below + step}) {
      uint64_t distance = point > tick ? point - tick : tick - point;
      if (distance < bestDistance) {
        best = point;
        bestDistance = distance;
      }
    }
  }
  return best;
}

// Onsets and ends a few ms off the grid go onto it.
void OntoTheGrid(std::vector<RawNote>& notes, const std::vector<TempoChange>& tempos, uint32_t ticksPerQuarter) {
  for (RawNote& note : notes) {
    uint64_t start = OnTheGrid(note.start, tempos, ticksPerQuarter);
    uint64_t end = OnTheGrid(note.end, tempos, ticksPerQuarter);
    if (end > start) note = RawNote{start, end, note.key};
  }
}

// An onset further than this off the grid of 64ths and triplet 32nds was played there, not written there.
constexpr double kOffGridMs = 6.0;
// Where this share of the melody's onsets lies off the grid, the tune was played (MMA's random timing, a
// live recording): none of the abcmidi and abcm2ps tunes through abc2midi reach a seventh, MMA's files
// with random timing lie from a quarter to nine tenths off.
constexpr double kPlayedShare = 0.2;
// A --quantize grid suits a played tune where this share of its onsets lies within a quarter step of it.
constexpr double kGridHoldsShare = 0.9;

/// The milliseconds `ticks` last at the tempo in force at `tick`; `tempos` sorted.
double MsOf(double ticks, const std::vector<TempoChange>& tempos, uint32_t ticksPerQuarter, uint64_t tick) {
  return ticks * MicrosecondsPerQuarterAt(tempos, tick) / 1000.0 / ticksPerQuarter;
}

/// How far `tick` lies from the nearest point of the grid of `step` ticks.
double OffTheGrid(uint64_t tick, double step) {
  double t = static_cast<double>(tick);
  return std::abs(t - std::round(t / step) * step);
}

/// A voice played rather than written: how much of it lies off the grid, and the --quantize grid that suits it.
struct PlayedTiming {
  double offShare = 0;  ///< of the onsets, more than kOffGridMs off the grid of 64ths and triplet 32nds
  double mostMs = 0;    ///< the furthest onset's distance from that grid
  int grid = 16;        ///< --quantize=1/grid
};

// Where the voice's onsets lie well off the grid, how far, and the --quantize grid that suits them: of the
// grids of plain and triplet values, the one most onsets lie within a quarter step of (1/16 on a tie, and
// where none holds them). A chord counts once.
std::optional<PlayedTiming> PlayedOffTheGrid(const std::vector<RawNote>& notes, const std::vector<TempoChange>& tempos,
                                             uint32_t ticksPerQuarter, uint64_t chordWindow) {
  std::vector<uint64_t> starts;
  for (const RawNote& note : notes) starts.push_back(note.start);
  std::sort(starts.begin(), starts.end());
  std::vector<uint64_t> onsets;
  for (uint64_t start : starts) {
    if (onsets.empty() || start >= onsets.back() + chordWindow) onsets.push_back(start);
  }
  if (onsets.empty()) return std::nullopt;
  PlayedTiming played;
  std::size_t off = 0;
  for (uint64_t onset : onsets) {
    double ticks = std::min(OffTheGrid(onset, ticksPerQuarter / 16.0), OffTheGrid(onset, ticksPerQuarter / 12.0));
    double ms = MsOf(ticks, tempos, ticksPerQuarter, onset);
    played.mostMs = std::max(played.mostMs, ms);
    off += ms > kOffGridMs;
  }
  played.offShare = static_cast<double>(off) / static_cast<double>(onsets.size());
  if (played.offShare < kPlayedShare) return std::nullopt;
  double held = 0;
  for (int parts : {16, 8, 12, 24, 32}) {
    double step = 4.0 * ticksPerQuarter / parts;
    auto near = std::count_if(onsets.begin(), onsets.end(), [&](uint64_t t) { return OffTheGrid(t, step) < step / 4; });
    double nearShare = static_cast<double>(near) / static_cast<double>(onsets.size());
    if (nearShare > held) {
      played.grid = parts;
      held = nearShare;
    }
  }
  if (held < kGridHoldsShare) played.grid = 16;
  return played;
}

// The report of a voice played off the grid; `merged` notes lie closer together than its --quantize grid.
std::string PlayedTimingReport(const PlayedTiming& played, std::size_t merged) {
  char report[320];
  std::snprintf(report, sizeof report,
                "%.0f%% of the melody's onsets lie more than %.0f ms off the grid of 64ths and triplet 32nds, up to "
                "%.0f ms (random timing or a live recording); the score keeps them with tied pieces; --quantize=1/%d "
                "puts them on the grid",
                played.offShare * 100, kOffGridMs, played.mostMs, played.grid);
  std::string text = report;
  if (merged > 0)
    text += ", at the cost of " + std::to_string(merged) + " note" + (merged == 1 ? "" : "s") +
            " closer together than 1/" + std::to_string(played.grid);
  return text;
}

/// The lengths of note values, dotted or not, that a tune of `ticksPerQuarter` holds, shortest first.
std::vector<uint64_t> PlainLengths(uint32_t ticksPerQuarter) {
  std::vector<uint64_t> lengths;
  uint64_t whole = 4ull * ticksPerQuarter;
  for (uint64_t value = 1; value <= 256; value *= 2) {
    for (uint64_t v : {value, 3 * value}) {
      if (whole % v != 0) continue;
      uint64_t length = whole / v;
      lengths.push_back(length);
      if (length % 2 == 0) lengths.push_back(length * 3 / 2);
    }
  }
  std::sort(lengths.begin(), lengths.end());
  return lengths;
}

/// The longest rest no longer than `ticks` that values of a 64th and up write: whole 64ths or whole
/// triplet 32nds. What is left over is too short for a rest and belongs to the note before.
uint64_t WrittenRest(uint64_t ticks, uint64_t wholeTicks) {
  uint64_t longest = 0;
  for (uint64_t parts : {64, 48}) {
    // The shortest whole number of ticks that is a whole number of 1/parts.
    uint64_t step = wholeTicks / std::gcd(wholeTicks, parts);
    longest = std::max(longest, ticks / step * step);
  }
  return longest;
}

// The notes as written: no rest shorter than a 64th or a few ms, before the first note either; a note
// played shorter than written (articulation) lasts to the next onset, or to the value it was written as
// when a rest follows. Returns the tick the score begins at: the silence before the file's first note
// (`fileStart`) is no rest of the tune, and the voice's own lead-in is a rest that values can write.
uint64_t AsWritten(std::vector<RawNote>& line, const std::vector<TempoChange>& tempos, uint32_t ticksPerQuarter,
                   uint64_t fileStart) {
  auto shortGap = [&](uint64_t tick) {
    return std::max<uint64_t>(ticksPerQuarter / 16, TicksIn(kShortestRestMs, tempos, ticksPerQuarter, tick));
  };
  if (line.empty()) return 0;
  const uint64_t first = line.front().start;
  const uint64_t leadIn = first - std::min(first, fileStart);
  const uint64_t begin =
      leadIn < shortGap(first - leadIn) ? first : first - WrittenRest(leadIn, 4ull * ticksPerQuarter);
  const std::vector<uint64_t> plain = PlainLengths(ticksPerQuarter);
  for (std::size_t i = 0; i < line.size(); ++i) {
    RawNote& note = line[i];
    uint64_t next = i + 1 < line.size() ? line[i + 1].start : UINT64_MAX;
    uint64_t length = note.end - note.start;
    uint64_t gap = next - note.end;
    if (next != UINT64_MAX && (gap < shortGap(note.end) || 4 * gap < length)) {
      note.end = next;
      continue;
    }
    for (uint64_t written : plain) {
      if (written < length || note.start + written > next || 4 * (written - length) >= written) continue;
      note.end = note.start + written;
      break;
    }
    if (next != UINT64_MAX) note.end = next - WrittenRest(next - note.end, 4ull * ticksPerQuarter);
  }
  return begin;
}

// A tempo change inside a rest splits it in two, and each part must be a rest values write: the change
// comes later by the few ticks the part after it leaves over (played at the tempo before, a hair off),
// and the note before takes what the part before it leaves over.
void TemposInRestsOnValues(std::vector<RawNote>& line, std::vector<TempoChange>& tempos, uint64_t wholeTicks) {
  std::size_t note = line.size();
  uint64_t boundary = UINT64_MAX;  // where the part after the change ends: an onset or the next change
  for (auto change = tempos.rbegin(); change != tempos.rend(); ++change) {
    while (note > 0 && line[note - 1].start >= change->tick) boundary = line[--note].start;
    if (note == 0 || note == line.size() || line[note - 1].end >= change->tick) {
      boundary = change->tick;
      continue;
    }
    uint64_t after = boundary - change->tick;
    change->tick += after - WrittenRest(after, wholeTicks);
    RawNote& before = line[note - 1];
    before.end = change->tick - WrittenRest(change->tick - before.end, wholeTicks);
    boundary = change->tick;
  }
  tempos = Timeline(std::move(tempos));
}

// The ticks counted from `begin`; what comes before it stands at the start.
template <typename Change>
std::vector<Change> From(uint64_t begin, std::vector<Change> changes) {
  for (Change& change : changes) change.tick = change.tick > begin ? change.tick - begin : 0;
  return changes;
}

// Lyric syllables run together into lines; every other text stands alone.
std::vector<ImportedText> TextsOf(const ParsedFile& file, int track) {
  std::vector<ImportedText> texts;
  bool lyricOpen = false;
  for (const TrackText& text : file.texts) {
    bool own = text.track == track || text.type == 0x06 || (file.format == 1 && text.track == 1);
    if (!own) continue;
    if (text.type != 0x05) {
      texts.push_back(ImportedText{text.tick, text.text});
      lyricOpen = false;
      continue;
    }
    bool lineEnd = !text.text.empty() && (text.text.back() == '\r' || text.text.back() == '\n');
    std::string syllable = text.text;
    while (!syllable.empty() && (syllable.back() == '\r' || syllable.back() == '\n')) syllable.pop_back();
    if (lyricOpen && texts.back().text.size() < 60) {
      texts.back().text += syllable;
    } else {
      texts.push_back(ImportedText{text.tick, syllable, true});
    }
    lyricOpen = !lineEnd;
  }
  SortStably(texts, [](const ImportedText& a, const ImportedText& b) { return a.tick < b.tick; });
  return texts;
}

// The score's first bar: an upbeat where the notes' accents and rhythm plainly say the first note stands
// inside a bar, else where the next change of meter puts it, else a whole bar from the first note. Many files
// begin an upbeat at once, as if it were a whole bar; the file's own count of bars from its start is no
// evidence, as many files play after a beat of silence.
uint64_t PickupOf(const ParsedFile& file, int track, const std::vector<MeterChange>& meters, uint64_t begin) {
  MeterChange meter;  // 4/4 where the file states none
  bool stated = false;
  uint64_t next = UINT64_MAX;
  for (const MeterChange& change : meters) {
    if (change.tick > begin) {
      next = change.tick;
      break;
    }
    meter = change;
    stated = true;
  }
  std::vector<PhaseNote> notes;
  for (const auto& [where, voice] : file.voices) {
    // Drum kits mix instruments of every loudness on every beat.
    if ((file.format == 2 && voice.track != track) || voice.channel == kDrumChannel) continue;
    for (const RawNote& note : voice.notes)
      notes.push_back({note.start, note.end, voice.track * (kChannels + 1) + voice.channel, note.velocity});
  }
  // A meter change stands on a bar line: the bars of the meter before it count back from there.
  const uint64_t presumed = next == UINT64_MAX ? 0 : (next - begin) % BarTicks(meter, 4ull * file.ticksPerQuarter);
  const uint64_t pickup = PickupTicks(std::move(notes), meter, file.ticksPerQuarter, begin, next, stated, presumed);
  return next - begin > pickup ? pickup : 0;
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool LooksLikeMidi(std::string_view bytes) { return bytes.substr(0, 4) == "MThd"; }

ImportedTune ImportMidi(std::string_view bytes, const ImportOptions& options) {
  ParsedFile file = ParseFile(bytes);
  ImportedTune tune;
  tune.ticksPerQuarter = file.ticksPerQuarter;
  // A file of ticks has no tuplets to write: lengths are plain and triplet values.
  tune.fiveAndSevenTuplets = false;
  // Notes that begin closer together than a triplet 32nd are one chord, also when rolled.
  uint64_t chordWindow = std::max<uint64_t>(1, file.ticksPerQuarter / 12);
  const Voice& voice = ChooseVoice(file, options, chordWindow, tune.warnings);

  // Format 2 tracks are tunes of their own; otherwise the tempo map and meters may stand in any track.
  std::vector<TempoChange> tempos;
  std::vector<KeyChange> keys;
  std::vector<MeterChange> meters;
  for (std::size_t t = 0; t < file.tracks.size(); ++t) {
    if (file.format == 2 && static_cast<int>(t) + 1 != voice.track) continue;
    const TrackInfo& info = file.tracks[t];
    tempos.insert(tempos.end(), info.tempos.begin(), info.tempos.end());
    keys.insert(keys.end(), info.keys.begin(), info.keys.end());
    meters.insert(meters.end(), info.meters.begin(), info.meters.end());
  }
  if (file.smpteMicrosecondsPerQuarter) {
    if (!tempos.empty())
      tune.warnings.push_back(
          {SourcePlace{0, 0, 1, tempos.front().tick}, "tempo events left out: the file counts SMPTE time"});
    tempos = {TempoChange{0, *file.smpteMicrosecondsPerQuarter}};
    tune.warnings.push_back({SourcePlace{}, "SMPTE time: the note values count a quarter as one second"});
  }
  tune.tempos = Timeline(tempos);
  tune.keys = Timeline(keys);
  tune.meters = Timeline(meters);

  auto ontoTheGrid = [&](std::vector<RawNote>& notes) {
    if (options.quantize != 0) {
      Quantize(notes, 4.0 * file.ticksPerQuarter / options.quantize);
    } else if (!options.exactTiming) {
      OntoTheGrid(notes, tune.tempos, file.ticksPerQuarter);
    }
  };
  std::vector<RawNote> notes = voice.notes;
  ontoTheGrid(notes);
  Tally chords;
  std::vector<RawNote> line = OneAtATime(notes, options.voice, chordWindow, chords, voice.track);
  uint64_t begin = 0;
  if (!options.exactTiming) {
    // Format 2 tracks are tunes of their own; otherwise the file begins with the first note of any voice.
    // It begins on the grid as the melody does: a lead-in is measured between points of one grid.
    std::vector<RawNote> firsts;
    for (const auto& [where, other] : file.voices) {
      if (file.format == 2 && other.track != voice.track) continue;
      firsts.push_back(*std::min_element(other.notes.begin(), other.notes.end(),
                                         [](const RawNote& a, const RawNote& b) { return a.start < b.start; }));
    }
    ontoTheGrid(firsts);
    uint64_t fileStart = UINT64_MAX;
    for (const RawNote& note : firsts) fileStart = std::min(fileStart, note.start);
    begin = AsWritten(line, tune.tempos, file.ticksPerQuarter, fileStart);
    TemposInRestsOnValues(line, tune.tempos, 4ull * file.ticksPerQuarter);
  }
  for (const RawNote& note : line) {
    tune.notes.push_back(ImportedNote{note.start - begin, note.end - note.start, note.key, Spelling{},
                                      SourcePlace{0, 0, voice.track, note.start}});
    tune.endTick = std::max(tune.endTick, note.end - begin);
  }
  // A meter a few ticks after the first note is the tune's from its start: abc2midi's karaoke files set it at tick 1.
  // Its later changes stand a tick off the bar line, as its notes stand off the grid.
  for (MeterChange& meter : tune.meters) {
    if (meter.tick > begin && meter.tick - begin <= file.ticksPerQuarter / 16) meter.tick = begin;
    if (!options.exactTiming) meter.tick = OnTheGrid(meter.tick, tune.tempos, file.ticksPerQuarter);
  }
  tune.meters = Timeline(tune.meters);
  tune.pickupTicks = PickupOf(file, voice.track, tune.meters, begin);
  // Of the changes before the beginning, the one in force there stands at its start.
  tune.tempos = Timeline(From(begin, tune.tempos));
  tune.keys = Timeline(From(begin, tune.keys));
  tune.meters = Timeline(From(begin, tune.meters));

  const char* kept = options.voice == ChordVoice::Top      ? "top"
                     : options.voice == ChordVoice::Bottom ? "bottom"
                                                           : "newest";
  if (chords.count > 0)
    tune.warnings.push_back({chords.first, std::to_string(chords.count) + " chord" + (chords.count == 1 ? "" : "s") +
                                               " or overlapping notes reduced to the " + kept + " note"});
  if (options.quantize == 0 && !options.exactTiming) {
    if (std::optional<PlayedTiming> played =
            PlayedOffTheGrid(voice.notes, tune.tempos, file.ticksPerQuarter, chordWindow)) {
      std::vector<RawNote> quantized = voice.notes;
      Quantize(quantized, 4.0 * file.ticksPerQuarter / played->grid);
      Tally reduced;
      std::size_t kept = OneAtATime(quantized, options.voice, chordWindow, reduced, voice.track).size();
      tune.warnings.push_back({SourcePlace{}, PlayedTimingReport(*played, line.size() - std::min(kept, line.size()))});
    }
  }
  const Tally& bends = file.bends[static_cast<std::size_t>(voice.channel)];
  if (bends.count > 0 && bends.first.track == voice.track)
    tune.warnings.push_back(
        {bends.first, std::to_string(bends.count) + " pitch bend" + (bends.count == 1 ? "" : "s") + " left out"});
  if (file.unended.count > 0)
    tune.warnings.push_back({file.unended.first, "a note without its note-off, ended with its track"});
  if (file.badMeta.count > 0)
    tune.warnings.push_back({file.badMeta.first, "a tempo, meter or key event of the wrong size or value left out"});

  const std::string& firstName = file.tracks.front().name;
  tune.title = firstName;
  std::string origin = "Imported from " + BaseName(options.sourceName) + ", " + Describe(voice, file);
  tune.origin = origin;
  tune.texts = From(begin, TextsOf(file, voice.track));
  if (!file.copyright.empty()) tune.texts.insert(tune.texts.begin(), ImportedText{0, file.copyright});
  return tune;
}

}  // namespace spieluhr
